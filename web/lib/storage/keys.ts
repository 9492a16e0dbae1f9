// The page's storage vocabulary: the key table, the per-category key helpers,
// the adapter interface and the plain local-storage adapter.

export const STORAGE_KEYS = {
  BOARDS: "feed-reader-boards",
  BOARD_ITEMS: "feed-reader-board-items",
  READ_ITEMS: "feed-reader-read-items",
  CUSTOM_FEEDS: "feed-reader-custom-feeds",
  MUTES_MUSIC: "feed-reader-mutes-music",
  MUTES_TV: "feed-reader-mutes-tv",
  MUTES_GAMES: "feed-reader-mutes-games",
  MUTES_BOOKS: "feed-reader-mutes-books",
  SOURCE_FILTERS_MUSIC: "feed-reader-source-filters-music",
  SOURCE_FILTERS_TV: "feed-reader-source-filters-tv",
  SOURCE_FILTERS_GAMES: "feed-reader-source-filters-games",
  SOURCE_FILTERS_BOOKS: "feed-reader-source-filters-books",
  USER_PREFERENCES: "feed-reader-user-preferences",
  NAVIGATION: "feed-reader-navigation",
  SIDEBAR_LAYOUT: "feed-reader-sidebar-layout",
  VIEW_PREFERENCE: "feed-reader-view-preference",
} as const;

export type StorageKey = (typeof STORAGE_KEYS)[keyof typeof STORAGE_KEYS];

export const MUTES_KEY_PREFIX = "feed-reader-mutes-";
export const SOURCE_FILTERS_KEY_PREFIX = "feed-reader-source-filters-";

const MUTES_KEYS: Record<string, StorageKey> = {
  music: STORAGE_KEYS.MUTES_MUSIC,
  tv: STORAGE_KEYS.MUTES_TV,
  games: STORAGE_KEYS.MUTES_GAMES,
  books: STORAGE_KEYS.MUTES_BOOKS,
};

const SOURCE_FILTERS_KEYS: Record<string, StorageKey> = {
  music: STORAGE_KEYS.SOURCE_FILTERS_MUSIC,
  tv: STORAGE_KEYS.SOURCE_FILTERS_TV,
  games: STORAGE_KEYS.SOURCE_FILTERS_GAMES,
  books: STORAGE_KEYS.SOURCE_FILTERS_BOOKS,
};

/** The key of a category's mute lists; an unknown category falls back to music. */
export function getMutesKey(category: string): StorageKey {
  return Object.hasOwn(MUTES_KEYS, category) ? MUTES_KEYS[category] : STORAGE_KEYS.MUTES_MUSIC;
}

/** The key of a category's source filter; an unknown category falls back to music. */
export function getSourceFiltersKey(category: string): StorageKey {
  return Object.hasOwn(SOURCE_FILTERS_KEYS, category)
    ? SOURCE_FILTERS_KEYS[category]
    : STORAGE_KEYS.SOURCE_FILTERS_MUSIC;
}

/** One read that tells a failed read apart from nothing stored. */
export type StoredRead<T> = { ok: true; value: T | null } | { ok: false };

/** Whole-value storage used by every record hook. */
export interface StorageAdapter {
  /** The stored value, or null when it cannot be read. */
  get<T = unknown>(key: string): Promise<T | null>;
  /**
   * Resolves once the write has ended: false (or a rejection) when the value
   * could not be stored, anything else on success.
   */
  set<T = unknown>(key: string, value: T): Promise<boolean | void>;
  remove(key: string): Promise<void>;
  /** Like get, but a failed read is {ok: false} rather than null. */
  read?<T = unknown>(key: string): Promise<StoredRead<T>>;
}

/** Whether a write that an adapter answered succeeded. */
export function wroteOk(answer: boolean | void): boolean {
  return answer !== false;
}

/**
 * Local storage holding JSON text. Text that does not parse reads as nothing
 * stored (the next write replaces it); local storage that cannot be reached
 * at all is a failed read.
 */
export const localStorageAdapter: StorageAdapter = {
  async get<T>(key: string): Promise<T | null> {
    const answer = await localStorageAdapter.read!<T>(key);
    return answer.ok ? answer.value : null;
  },
  async read<T>(key: string): Promise<StoredRead<T>> {
    let text: string | null;
    try {
      text = window.localStorage.getItem(key);
    } catch {
      return { ok: false };
    }
    if (!text) return { ok: true, value: null };
    try {
      return { ok: true, value: JSON.parse(text) as T };
    } catch {
      return { ok: true, value: null };
    }
  },
  /** Rejects when local storage refuses the write. */
  async set<T>(key: string, value: T): Promise<boolean> {
    window.localStorage.setItem(key, JSON.stringify(value));
    return true;
  },
  async remove(key: string): Promise<void> {
    window.localStorage.removeItem(key);
  },
};

export const storage = localStorageAdapter;
