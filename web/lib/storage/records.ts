import type { FeedItem } from "@/lib/bridge/types";

// The user records as the page holds them. Times the page writes are ISO 8601
// UTC with milliseconds; times the store writes are RFC 3339.

export interface Board {
  id: string;
  name: string;
  isDefault?: boolean;
  position?: number;
  createdAt: string;
  updatedAt: string;
  deletedAt?: string | null;
}

export interface BoardItem {
  id: string;
  boardId: string;
  item: FeedItem;
  savedAt: string;
  deletedAt?: string | null;
}

/** A read mark, keyed by the item's link; the adapters derive its row id. */
export interface ReadItem {
  itemId: string;
  readAt: string;
  deletedAt?: string | null;
}

export interface CustomFeed {
  id: string;
  name: string;
  url: string;
  category: string;
  position?: number;
  addedAt: string;
  deletedAt?: string | null;
}

export interface MutedSource {
  id: string;
  sourceName: string;
  category: string;
  mutedAt: string;
}

export interface MutedPhrase {
  id: string;
  phrase: string;
  category: string;
  mutedAt: string;
}

export interface MuteLists {
  sources: MutedSource[];
  phrases: MutedPhrase[];
}

export type SourceFilterState = { mode: "all" } | { mode: "none" } | { mode: "some"; sources: string[] };

export interface UserPreferences {
  hiddenCategories?: string[];
  categoryOrder?: string[];
  [member: string]: unknown;
}
