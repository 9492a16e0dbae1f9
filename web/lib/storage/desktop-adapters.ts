// The two storage adapters that keep the user's records in the native store:
// the local adapter (always "local-user") and the sync adapter (one signed-in
// user; it alone keeps the preferences, in the store's metadata table).
// An adapter holds only its user id: every get reads the store afresh.
import { dbDelete, dbGet, dbSet } from "@/lib/bridge/native-bridge";
import type { DbRow, DbTable } from "@/lib/bridge/types";
import { localStorageAdapter, type StorageAdapter, type StoredRead } from "./keys";
import {
  LOCAL_ONLY_KEYS,
  PREFERENCES_ROW_KEY,
  mutedPhraseRow,
  mutedSourceRow,
  preferencesRow,
  recordsToRows,
  resolveKey,
  rowToMutedPhrase,
  rowToMutedSource,
  rowToSourceFilter,
  rowsToRecords,
  sourceFilterRow,
  type RowContext,
} from "./mapping";
import { localReadItemId, syncReadItemId } from "./read-mark-id";
import type { MuteLists, SourceFilterState, UserPreferences } from "./records";

export const LOCAL_USER_ID = "local-user";

interface AdapterVariant {
  userId: string;
  keepsPreferences: boolean;
  readItemId(userId: string, itemId: string): string;
  messages: { get: string; set: string; remove: string; itemData: string };
}

const LOCAL_MESSAGES = {
  get: "Desktop local storage get error:",
  set: "Desktop local storage set error:",
  remove: "Desktop local storage remove not fully implemented for:",
  itemData: "[localAdapter] Failed to parse item_data:",
};

const SYNC_MESSAGES = {
  get: "Desktop storage get error:",
  set: "Desktop storage set error:",
  remove: "Desktop storage remove not fully implemented for:",
  itemData: "[syncAdapter] Failed to parse item_data:",
};

/** A malformed value for a key: nothing of it is written. */
class BadValue extends Error {}

function asRows(answer: DbRow[] | DbRow | null): DbRow[] | null {
  if (answer === null) return null;
  if (!Array.isArray(answer)) throw new Error("db_get answered a single row to a list read");
  return answer;
}

function createDesktopAdapter(variant: AdapterVariant): StorageAdapter {
  const { userId, messages } = variant;
  const readRows = async (table: DbTable) => asRows(await dbGet(table, userId));
  const rowContext = (): RowContext => ({
    userId,
    now: new Date().toISOString(),
    readItemId: variant.readItemId,
  });

  const warnUnknown = (key: string) => {
    if (!LOCAL_ONLY_KEYS.has(key)) console.warn("Unknown storage key:", key);
  };

  async function writeRows(table: DbTable, rows: DbRow[]) {
    for (const row of rows) await dbSet(table, row, userId);
  }

  // Soft-deletes the category's stored rows that the written list no longer holds.
  async function dropUnlisted(table: DbTable, category: string, keep: Set<unknown>) {
    const stored = await readRows(table);
    if (stored === null) return;
    for (const row of stored) {
      if (row.category === category && !keep.has(row.id)) await dbDelete(table, row.id as string, userId);
    }
  }

  async function read<T>(key: string): Promise<StoredRead<T>> {
    const target = resolveKey(key, variant.keepsPreferences);
    if (target.kind === "none") {
      warnUnknown(key);
      return localStorageAdapter.read!<T>(key);
    }
    try {
      switch (target.kind) {
        case "records": {
          const rows = await readRows(target.table);
          if (rows === null) return { ok: false };
          return {
            ok: true,
            value: rowsToRecords(target.table, rows, (error) => console.error(messages.itemData, error)) as T,
          };
        }
        case "mutes": {
          const [sourceRows, phraseRows] = await Promise.all([readRows("muted_sources"), readRows("muted_phrases")]);
          // Half a list is no list: a write built on it would end the other half's mutes.
          if (sourceRows === null || phraseRows === null) return { ok: false };
          const lists: MuteLists = {
            sources: sourceRows.filter((r) => r.category === target.category).map(rowToMutedSource),
            phrases: phraseRows.filter((r) => r.category === target.category).map(rowToMutedPhrase),
          };
          return { ok: true, value: lists as T };
        }
        case "sourceFilter": {
          const rows = await readRows("source_filters");
          if (rows === null) return { ok: false };
          const row = rows.find((r) => r.category === target.category);
          return { ok: true, value: (row ? rowToSourceFilter(row) : null) as T | null };
        }
        case "preferences": {
          const rows = await readRows("sync_metadata");
          if (rows === null) return { ok: false };
          const row = rows.find((r) => r.key === PREFERENCES_ROW_KEY);
          try {
            return { ok: true, value: (row ? JSON.parse(row.value as string) : {}) as T };
          } catch {
            return { ok: true, value: {} as T };
          }
        }
      }
    } catch (error) {
      console.error(messages.get, error);
      return { ok: false };
    }
  }

  async function get<T>(key: string): Promise<T | null> {
    const answer = await read<T>(key);
    return answer.ok ? answer.value : null;
  }

  async function set<T>(key: string, value: T): Promise<boolean> {
    const target = resolveKey(key, variant.keepsPreferences);
    try {
      switch (target.kind) {
        case "none":
          warnUnknown(key);
          return (await localStorageAdapter.set(key, value)) !== false;
        case "records":
          if (!Array.isArray(value)) throw new BadValue(`${key} needs a list`);
          await writeRows(target.table, recordsToRows(target.table, value, rowContext()));
          return true;
        case "mutes": {
          const lists = value as Partial<MuteLists> | null;
          if (!lists || typeof lists !== "object") throw new BadValue(`${key} needs mute lists`);
          const sources = lists.sources ?? [];
          const phrases = lists.phrases ?? [];
          await writeRows(
            "muted_sources",
            sources.map((s) => mutedSourceRow(s, target.category, userId)),
          );
          await dropUnlisted("muted_sources", target.category, new Set(sources.map((s) => s.id)));
          await writeRows(
            "muted_phrases",
            phrases.map((p) => mutedPhraseRow(p, target.category, userId)),
          );
          await dropUnlisted("muted_phrases", target.category, new Set(phrases.map((p) => p.id)));
          return true;
        }
        case "sourceFilter": {
          const state = value as SourceFilterState | null;
          if (!state || typeof state.mode !== "string") throw new BadValue(`${key} needs a source filter`);
          await dbSet("source_filters", sourceFilterRow(state, target.category, rowContext()), userId);
          return true;
        }
        case "preferences":
          await dbSet("sync_metadata", preferencesRow((value ?? {}) as UserPreferences), userId);
          return true;
      }
    } catch (error) {
      // The rows written before the failure stay; the rest are not written.
      console.error(messages.set, error);
      return false;
    }
  }

  async function remove(key: string): Promise<void> {
    const target = resolveKey(key, variant.keepsPreferences);
    if (target.kind === "none") {
      warnUnknown(key);
      await localStorageAdapter.remove(key);
      return;
    }
    // Records are never taken out of the store by key: deletion is a soft delete of a record.
    console.warn(messages.remove, key);
  }

  return { get, read, set, remove } as StorageAdapter;
}

/** The adapter of the signed-out user: every row belongs to "local-user". */
export const localAdapter: StorageAdapter = createDesktopAdapter({
  userId: LOCAL_USER_ID,
  keepsPreferences: false,
  readItemId: localReadItemId,
  messages: LOCAL_MESSAGES,
});

/** The adapter of one signed-in user with sync on. */
export function syncAdapter(userId: string): StorageAdapter {
  return createDesktopAdapter({
    userId,
    keepsPreferences: true,
    readItemId: syncReadItemId,
    messages: SYNC_MESSAGES,
  });
}
