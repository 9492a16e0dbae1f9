// Which table a storage key lives in, and how records become rows of the
// native store and rows become records again.
import type { DbRow, FeedItem } from "@/lib/bridge/types";
import { MUTES_KEY_PREFIX, SOURCE_FILTERS_KEY_PREFIX, STORAGE_KEYS } from "./keys";
import type {
  Board,
  BoardItem,
  CustomFeed,
  MutedPhrase,
  MutedSource,
  ReadItem,
  SourceFilterState,
  UserPreferences,
} from "./records";

export type RecordTable = "boards" | "board_items" | "read_items" | "custom_feeds";

export type KeyTarget =
  | { kind: "records"; table: RecordTable }
  | { kind: "preferences" }
  | { kind: "mutes"; category: string }
  | { kind: "sourceFilter"; category: string }
  | { kind: "none" };

const RECORD_KEYS: Record<string, RecordTable> = {
  [STORAGE_KEYS.BOARDS]: "boards",
  [STORAGE_KEYS.BOARD_ITEMS]: "board_items",
  [STORAGE_KEYS.READ_ITEMS]: "read_items",
  [STORAGE_KEYS.CUSTOM_FEEDS]: "custom_feeds",
};

/** Maps a key to its home; the preferences have one only with the sync adapter. */
export function resolveKey(key: string, keepsPreferences: boolean): KeyTarget {
  if (Object.hasOwn(RECORD_KEYS, key)) return { kind: "records", table: RECORD_KEYS[key] };
  if (key === STORAGE_KEYS.USER_PREFERENCES && keepsPreferences) return { kind: "preferences" };
  if (key.startsWith(MUTES_KEY_PREFIX)) return { kind: "mutes", category: key.slice(MUTES_KEY_PREFIX.length) };
  if (key.startsWith(SOURCE_FILTERS_KEY_PREFIX)) {
    return { kind: "sourceFilter", category: key.slice(SOURCE_FILTERS_KEY_PREFIX.length) };
  }
  return { kind: "none" };
}

/** Keys the page keeps in local storage on purpose; the adapters do not warn about them. */
export const LOCAL_ONLY_KEYS: ReadonlySet<string> = new Set([
  STORAGE_KEYS.NAVIGATION,
  STORAGE_KEYS.SIDEBAR_LAYOUT,
  STORAGE_KEYS.VIEW_PREFERENCE,
]);

export const PREFERENCES_ROW_KEY = "user_preferences";

/** What a mapping needs to know about the writing adapter. */
export interface RowContext {
  userId: string;
  now: string;
  readItemId(userId: string, itemId: string): string;
}

const orNull = (value: string | null | undefined) => (value ? value : null);
const text = (value: unknown) => (typeof value === "string" ? value : undefined);

/** Rows for one list key; records that cannot become a row are skipped. */
export function recordsToRows(table: RecordTable, records: unknown[], ctx: RowContext): DbRow[] {
  const rows: DbRow[] = [];
  records.forEach((record, index) => {
    const row = recordToRow(table, record as Record<string, unknown>, index, ctx);
    if (row) rows.push(row);
  });
  return rows;
}

function recordToRow(table: RecordTable, r: Record<string, unknown>, index: number, ctx: RowContext): DbRow | null {
  const { userId, now } = ctx;
  switch (table) {
    case "boards": {
      const b = r as unknown as Board;
      return {
        id: b.id,
        user_id: userId,
        name: b.name,
        is_default: b.isDefault === true,
        position: b.position ?? 0,
        created_at: b.createdAt || now,
        updated_at: b.updatedAt || now,
        deleted_at: orNull(b.deletedAt),
      };
    }
    case "board_items": {
      const bi = r as unknown as BoardItem;
      if (!bi.id || !bi.item?.id) return null;
      return {
        id: bi.id,
        user_id: userId,
        board_id: bi.boardId,
        item_id: bi.item.id,
        item_data: bi.item,
        saved_at: bi.savedAt || now,
        deleted_at: orNull(bi.deletedAt),
      };
    }
    case "read_items": {
      const ri = r as unknown as ReadItem;
      if (!ri.itemId) return null;
      return {
        id: ctx.readItemId(userId, ri.itemId),
        user_id: userId,
        item_id: ri.itemId,
        read_at: ri.readAt || now,
        deleted_at: orNull(ri.deletedAt),
      };
    }
    case "custom_feeds": {
      const cf = r as unknown as CustomFeed;
      return {
        id: cf.id || `${userId}-custom-${index}`,
        user_id: userId,
        name: cf.name,
        url: cf.url,
        category: cf.category,
        position: cf.position ?? 0,
        added_at: cf.addedAt || now,
        deleted_at: orNull(cf.deletedAt),
      };
    }
  }
}

/** Records of one list key, in the order the store returned the rows. */
export function rowsToRecords(table: RecordTable, rows: DbRow[], onBadItemData: (error: unknown) => void): unknown[] {
  return rows.map((row) => {
    switch (table) {
      case "boards":
        return {
          id: row.id,
          name: row.name,
          isDefault: row.is_default === 1 || row.is_default === true,
          position: row.position ?? 0,
          createdAt: row.created_at,
          updatedAt: row.updated_at,
          deletedAt: orNull(text(row.deleted_at)),
        } satisfies Record<keyof Board, unknown>;
      case "board_items":
        return {
          id: row.id,
          boardId: row.board_id,
          item: parseItemData(row.item_data, onBadItemData),
          savedAt: row.saved_at,
          deletedAt: orNull(text(row.deleted_at)),
        } satisfies Record<keyof BoardItem, unknown>;
      case "read_items":
        return {
          itemId: row.item_id,
          readAt: row.read_at,
          deletedAt: orNull(text(row.deleted_at)),
        } satisfies Record<keyof ReadItem, unknown>;
      case "custom_feeds":
        return {
          id: row.id,
          name: row.name,
          url: row.url,
          category: row.category,
          position: row.position ?? 0,
          addedAt: row.added_at,
          deletedAt: orNull(text(row.deleted_at)),
        } satisfies Record<keyof CustomFeed, unknown>;
    }
  });
}

function parseItemData(value: unknown, onBadItemData: (error: unknown) => void): FeedItem {
  if (value === undefined || value === null) return {} as FeedItem;
  if (typeof value !== "string") return value as FeedItem;
  try {
    return JSON.parse(value || "{}") as FeedItem;
  } catch (error) {
    onBadItemData(error);
    return {} as FeedItem;
  }
}

export function mutedSourceRow(source: MutedSource, category: string, userId: string): DbRow {
  return {
    id: source.id,
    user_id: userId,
    source_name: source.sourceName,
    category,
    muted_at: source.mutedAt,
    deleted_at: null,
  };
}

export function mutedPhraseRow(phrase: MutedPhrase, category: string, userId: string): DbRow {
  return {
    id: phrase.id,
    user_id: userId,
    phrase: phrase.phrase,
    category,
    muted_at: phrase.mutedAt,
    deleted_at: null,
  };
}

export function rowToMutedSource(row: DbRow): MutedSource {
  return {
    id: row.id as string,
    sourceName: row.source_name as string,
    category: row.category as string,
    mutedAt: row.muted_at as string,
  };
}

export function rowToMutedPhrase(row: DbRow): MutedPhrase {
  return {
    id: row.id as string,
    phrase: row.phrase as string,
    category: row.category as string,
    mutedAt: row.muted_at as string,
  };
}

export function sourceFilterRow(state: SourceFilterState, category: string, ctx: RowContext): DbRow {
  return {
    id: `${ctx.userId}-${category}`,
    user_id: ctx.userId,
    category,
    mode: state.mode,
    sources: "sources" in state && Array.isArray(state.sources) ? state.sources : [],
    updated_at: ctx.now,
  };
}

/** Throws when the stored sources text does not parse; the adapter logs it and answers null. */
export function rowToSourceFilter(row: DbRow): SourceFilterState {
  const sources = typeof row.sources === "string" ? JSON.parse(row.sources || "[]") : (row.sources ?? []);
  return { mode: row.mode, sources } as SourceFilterState;
}

export function preferencesRow(preferences: UserPreferences): DbRow {
  return { key: PREFERENCES_ROW_KEY, value: JSON.stringify(preferences) };
}
