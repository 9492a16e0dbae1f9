// A small in-memory record store answering db_get, db_set and db_delete the
// way the native store does for the rows the adapters write.
import type { Handler } from "./fake-bridge";

type Row = Record<string, unknown>;

export function createFakeStore() {
  const tables = new Map<string, Map<string, Row>>();
  const table = (name: string) => {
    if (!tables.has(name)) tables.set(name, new Map());
    return tables.get(name)!;
  };
  const live = (row: Row) => !row.deleted_at;
  const rowKey = (name: string, userId: string, id: string) => (name === "sync_metadata" ? id : `${userId}\u0000${id}`);

  const handlers: Record<string, Handler> = {
    db_get: ({ table: name, userId, key }) => {
      if (name === "feed_cache") throw "no such column: user_id";
      if (name === "sync_metadata") return [...table("sync_metadata").values()];
      const rows = [...table(name as string).values()].filter((r) => r.user_id === userId && live(r));
      return key === undefined ? rows : (rows.find((r) => r.id === key) ?? null);
    },
    db_set: ({ table: name, data, userId }) => {
      const row = data as Row;
      if (name === "sync_metadata") {
        table("sync_metadata").set(row.key as string, { ...row });
        return null;
      }
      if (typeof row.id !== "string") throw "Data must have an 'id' field";
      const stored: Row = { ...row, user_id: userId, deleted_at: row.deleted_at ?? "" };
      if ("item_data" in row && typeof row.item_data !== "string") stored.item_data = JSON.stringify(row.item_data);
      if ("sources" in row) stored.sources = JSON.stringify(row.sources ?? []);
      if (name === "boards") stored.is_default = row.is_default === true ? 1 : 0;
      table(name as string).set(rowKey(name as string, userId as string, row.id), stored);
      return null;
    },
    db_delete: ({ table: name, key, userId }) => {
      const row = table(name as string).get(rowKey(name as string, userId as string, key as string));
      if (!row) throw "Query returned no rows";
      row.deleted_at = new Date().toISOString();
      return null;
    },
  };

  /** Every stored row of a table, deleted ones included. */
  const rows = (name: string) => [...table(name).values()];
  return { handlers, rows, table };
}
