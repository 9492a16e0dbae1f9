import type { CustomFeed } from "@/lib/storage/records";

// Wire types of the core's commands and events, declared once.

export interface FeedEnclosure {
  url: string;
  type: string;
  length?: number;
}

export interface FeedItem {
  id: string;
  title: string;
  link: string;
  pubDate: string;
  content: string;
  contentSnippet: string;
  source: string;
  sourceCategory: string;
  imageUrl?: string;
  imageExtraction?: "rss" | "og-only";
  author?: string;
  enclosure?: FeedEnclosure;
  similarItems?: FeedItem[];
  categories?: string[];
}

export interface FeedSource {
  name: string;
  url: string;
  category: string;
  categoryFilter?: string[];
  imageExtraction?: "rss" | "og-only";
}

export interface FeedStats {
  totalItems: number;
  totalGroups: number;
  sources: number;
}

export interface PaginationInfo {
  offset: number;
  limit: number;
  hasMore: boolean;
  total: number;
}

export interface FeedData {
  category: string;
  items: FeedItem[];
  sources: string[];
  fetchedAt: string;
  stats: FeedStats;
  pagination: PaginationInfo;
  pendingCount: number;
}

export interface FeedResponse {
  success: boolean;
  data: FeedData | null;
  error: string | null;
}

export interface OgMetadata {
  image?: string;
  title?: string;
  description?: string;
  siteName?: string;
  type?: string;
  url?: string;
}

export interface OgMetadataResult {
  success: boolean;
  data?: OgMetadata;
  error?: string;
}

export interface SyncReport {
  pushed: number;
  pulled: number;
  conflicts: number;
  errors: string[];
  synced_at: string;
}

export type SyncStatus =
  | { state: "idle" }
  | { state: "syncing"; progress: number }
  | { state: "synced"; last_sync_at: string }
  | { state: "pending"; pending_count: number }
  | { state: "offline"; pending_count: number }
  | { state: "error"; message: string; retry_at: string | null };

/** One row of the store, keyed by column name. */
export type DbRow = Record<string, unknown>;

/** The record tables, the store's metadata table and the unused cache table. */
export type DbTable =
  | "boards"
  | "board_items"
  | "read_items"
  | "custom_feeds"
  | "muted_sources"
  | "muted_phrases"
  | "source_filters"
  | "sync_metadata"
  | "feed_cache";

type NoArgs = Record<string, never>;

/** Every command the page calls: its argument object and its result. */
export interface CommandMap {
  fetch_feeds: {
    args: { category: string; limit?: number; offset?: number; sources?: string[]; anchorTime?: string };
    result: FeedResponse;
  };
  fetch_custom_feed: { args: { feed: FeedSource | CustomFeed }; result: FeedResponse };
  fetch_og_metadata: { args: { url: string }; result: OgMetadataResult };
  db_get: { args: { table: DbTable; key?: string; userId: string }; result: DbRow[] | DbRow | null };
  db_set: { args: { table: DbTable; data: DbRow; userId: string }; result: null };
  db_delete: { args: { table: DbTable; key: string; userId: string }; result: null };
  sync_now: { args: { userId: string; token: string }; result: SyncReport };
  get_sync_status: { args: { userId: string }; result: SyncStatus };
  migrate_local_user: { args: { userId: string }; result: number };
  cleanup_migrated_local_user: { args: NoArgs; result: number };
  migrate_cloud_to_local_user: { args: { userId: string; accessToken: string }; result: number };
  get_sync_enabled: { args: NoArgs; result: boolean };
  set_sync_enabled: { args: { enabled: boolean }; result: null };
}

export type CommandName = keyof CommandMap;

/** Every event the page listens to, with its payload. */
export interface EventMap {
  "network-online": null;
  "network-offline": null;
  "deep-link-received": string;
  "deep-link://new-url": string[];
  "audio-state-changed": unknown;
}

export type EventName = keyof EventMap;

export interface BridgeEvent<P> {
  event: string;
  id: number;
  payload: P;
}
