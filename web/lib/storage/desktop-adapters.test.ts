import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "@/test/fake-bridge";
import { createFakeStore } from "@/test/fake-store";
import { localAdapter, syncAdapter } from "./desktop-adapters";
import { STORAGE_KEYS } from "./keys";
import type { Board, BoardItem, CustomFeed, MuteLists, ReadItem } from "./records";

const T = "2025-01-02T03:04:05.678Z";
const item = (id: string, link = `https://a.example/${id}`) =>
  ({ id, title: id, link, pubDate: T, content: "", contentSnippet: "", source: "S", sourceCategory: "music" }) as const;

let store: ReturnType<typeof createFakeStore>;
let bridge: ReturnType<typeof installFakeBridge>;

beforeEach(() => {
  store = createFakeStore();
  bridge = installFakeBridge(store.handlers);
});

const writes = () => bridge.calls.filter((c) => c.cmd === "db_set" || c.cmd === "db_delete");

describe("record lists", () => {
  it("boards round-trip, with the default flag and position read back", async () => {
    const boards: Board[] = [
      { id: "read-later", name: "Read Later", isDefault: true, position: 0, createdAt: T, updatedAt: T },
      { id: "b1", name: "Jazz", createdAt: "", updatedAt: T, deletedAt: "" },
    ];
    await localAdapter.set(STORAGE_KEYS.BOARDS, boards);
    const rows = store.rows("boards");
    expect(rows.map((r) => [r.id, r.user_id, r.position])).toEqual([
      ["read-later", "local-user", 0],
      ["b1", "local-user", 0],
    ]);
    expect(rows[1].created_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(bridge.calls.every((c) => c.args.userId === "local-user")).toBe(true);
    const back = await localAdapter.get<Board[]>(STORAGE_KEYS.BOARDS);
    expect(back).toEqual([
      { ...boards[0], deletedAt: null },
      { id: "b1", name: "Jazz", isDefault: false, position: 0, createdAt: rows[1].created_at, updatedAt: T, deletedAt: null },
    ]);
  });

  it("saved items keep the whole feed item; one without an item id is skipped silently", async () => {
    const error = vi.spyOn(console, "error");
    const items: BoardItem[] = [
      { id: "s1", boardId: "read-later", item: item("i1"), savedAt: T },
      { id: "s2", boardId: "read-later", item: { ...item(""), id: "" }, savedAt: T },
      { id: "s3", boardId: "b1", item: item("i3"), savedAt: T },
    ];
    await localAdapter.set(STORAGE_KEYS.BOARD_ITEMS, items);
    expect(store.rows("board_items").map((r) => r.id)).toEqual(["s1", "s3"]);
    expect(error).not.toHaveBeenCalled();
    const back = await localAdapter.get<BoardItem[]>(STORAGE_KEYS.BOARD_ITEMS);
    expect(back?.map((b) => b.item)).toEqual([item("i1"), item("i3")]);
  });

  it("a saved item whose stored data does not parse reads back with an empty item", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    store.table("board_items").set("x", { id: "s1", user_id: "local-user", board_id: "b", item_data: "{oops", deleted_at: "" });
    const back = await localAdapter.get<BoardItem[]>(STORAGE_KEYS.BOARD_ITEMS);
    expect(back).toHaveLength(1);
    expect(back![0].item).toEqual({});
    expect(error.mock.calls[0][0]).toBe("[localAdapter] Failed to parse item_data:");
  });

  it("marking the same item read twice rewrites one row with the same id", async () => {
    const mark: ReadItem = { itemId: "https://a.example/1", readAt: T };
    await localAdapter.set(STORAGE_KEYS.READ_ITEMS, [mark]);
    await localAdapter.set(STORAGE_KEYS.READ_ITEMS, [mark, { itemId: "", readAt: T }]);
    const ids = bridge.calls.filter((c) => c.cmd === "db_set").map((c) => (c.args.data as { id: string }).id);
    expect(ids).toHaveLength(2);
    expect(ids[0]).toBe(ids[1]);
    expect(store.rows("read_items")).toHaveLength(1);
    await expect(localAdapter.get(STORAGE_KEYS.READ_ITEMS)).resolves.toEqual([{ ...mark, deletedAt: null }]);
  });

  it("a custom feed without an id is stored under the user id and its index", async () => {
    const feed = (id: string): CustomFeed => ({ id, name: id, url: `https://f.example/${id}`, category: "tv", addedAt: T });
    await localAdapter.set(STORAGE_KEYS.CUSTOM_FEEDS, [feed("a"), feed("b"), feed("")]);
    expect(store.rows("custom_feeds").map((r) => r.id)).toEqual(["a", "b", "local-user-custom-2"]);
  });

  it("an empty list writes and deletes nothing; an empty table reads as an empty list", async () => {
    for (const key of [STORAGE_KEYS.BOARDS, STORAGE_KEYS.BOARD_ITEMS, STORAGE_KEYS.READ_ITEMS, STORAGE_KEYS.CUSTOM_FEEDS]) {
      await localAdapter.set(key, []);
      await expect(localAdapter.get(key)).resolves.toEqual([]);
    }
    expect(writes()).toEqual([]);
  });

  it("remove of a record key leaves every record in the store", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await localAdapter.set(STORAGE_KEYS.BOARDS, [{ id: "b1", name: "B", createdAt: T, updatedAt: T }]);
    await localAdapter.remove(STORAGE_KEYS.BOARDS);
    expect(warn).toHaveBeenCalledWith("Desktop local storage remove not fully implemented for:", "feed-reader-boards");
    await expect(localAdapter.get<Board[]>(STORAGE_KEYS.BOARDS)).resolves.toHaveLength(1);
  });
});

describe("mutes", () => {
  const source = (id: string, sourceName: string, category = "music") => ({ id, sourceName, category, mutedAt: T });
  const phrase = (id: string, text: string, category = "music") => ({ id, phrase: text, category, mutedAt: T });

  it("are kept per category; the key's category wins over the record's", async () => {
    await localAdapter.set(STORAGE_KEYS.MUTES_MUSIC, { sources: [source("m1", "Pitch")], phrases: [phrase("p1", "tour")] });
    await localAdapter.set(STORAGE_KEYS.MUTES_TV, { sources: [source("t1", "Vulture", "music")], phrases: [] });
    await expect(localAdapter.get(STORAGE_KEYS.MUTES_MUSIC)).resolves.toEqual({
      sources: [source("m1", "Pitch")],
      phrases: [phrase("p1", "tour")],
    });
    await expect(localAdapter.get(STORAGE_KEYS.MUTES_TV)).resolves.toEqual({
      sources: [source("t1", "Vulture", "tv")],
      phrases: [],
    });
    await expect(localAdapter.get(STORAGE_KEYS.MUTES_BOOKS)).resolves.toEqual({ sources: [], phrases: [] });
  });

  it("an entry left out of the list is soft-deleted and stays unmuted after a reload", async () => {
    await localAdapter.set(STORAGE_KEYS.MUTES_MUSIC, {
      sources: [source("m1", "A"), source("m2", "B")],
      phrases: [phrase("p1", "x")],
    });
    await localAdapter.set(STORAGE_KEYS.MUTES_TV, { sources: [source("t1", "C")], phrases: [] });
    await localAdapter.set(STORAGE_KEYS.MUTES_MUSIC, { sources: [source("m2", "B")], phrases: [] });
    const deleted = bridge.calls.filter((c) => c.cmd === "db_delete").map((c) => [c.args.table, c.args.key]);
    expect(deleted).toEqual([
      ["muted_sources", "m1"],
      ["muted_phrases", "p1"],
    ]);
    const music = await localAdapter.get<MuteLists>(STORAGE_KEYS.MUTES_MUSIC);
    expect(music?.sources.map((s) => s.id)).toEqual(["m2"]);
    expect(music?.phrases).toEqual([]);
    await expect(localAdapter.get<MuteLists>(STORAGE_KEYS.MUTES_TV)).resolves.toMatchObject({ sources: [{ id: "t1" }] });
  });

  it("empty lists soft-delete every mute of that category only", async () => {
    await localAdapter.set(STORAGE_KEYS.MUTES_GAMES, { sources: [source("g1", "A")], phrases: [phrase("g2", "y")] });
    await localAdapter.set(STORAGE_KEYS.MUTES_BOOKS, { sources: [source("b1", "B")], phrases: [] });
    await localAdapter.set(STORAGE_KEYS.MUTES_GAMES, { sources: [], phrases: [] });
    await expect(localAdapter.get(STORAGE_KEYS.MUTES_GAMES)).resolves.toEqual({ sources: [], phrases: [] });
    await expect(localAdapter.get<MuteLists>(STORAGE_KEYS.MUTES_BOOKS)).resolves.toMatchObject({ sources: [{ id: "b1" }] });
  });
});

describe("source filters", () => {
  it("round-trip per category and never answer another category's filter", async () => {
    await localAdapter.set(STORAGE_KEYS.SOURCE_FILTERS_MUSIC, { mode: "some", sources: ["A", "B"] });
    await localAdapter.set(STORAGE_KEYS.SOURCE_FILTERS_TV, { mode: "none" });
    expect(store.rows("source_filters").map((r) => r.id)).toEqual(["local-user-music", "local-user-tv"]);
    await expect(localAdapter.get(STORAGE_KEYS.SOURCE_FILTERS_MUSIC)).resolves.toEqual({ mode: "some", sources: ["A", "B"] });
    await expect(localAdapter.get(STORAGE_KEYS.SOURCE_FILTERS_TV)).resolves.toEqual({ mode: "none", sources: [] });
    await expect(localAdapter.get(STORAGE_KEYS.SOURCE_FILTERS_GAMES)).resolves.toBeNull();
    await expect(localAdapter.read!(STORAGE_KEYS.SOURCE_FILTERS_GAMES)).resolves.toEqual({ ok: true, value: null });
  });

  it("a stored sources text that does not parse reads as null with one error line", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    store.table("source_filters").set("x", { id: "x", user_id: "local-user", category: "music", mode: "some", sources: "[oops", deleted_at: "" });
    await expect(localAdapter.get(STORAGE_KEYS.SOURCE_FILTERS_MUSIC)).resolves.toBeNull();
    expect(error.mock.calls[0][0]).toBe("Desktop local storage get error:");
  });
});

describe("preferences", () => {
  it("the sync adapter keeps them in the store's metadata and answers {} when there are none", async () => {
    const adapter = syncAdapter("user-1");
    await expect(adapter.get(STORAGE_KEYS.USER_PREFERENCES)).resolves.toEqual({});
    const prefs = { hiddenCategories: ["tv"], categoryOrder: ["books", "music"], extra: 1 };
    await adapter.set(STORAGE_KEYS.USER_PREFERENCES, prefs);
    expect(store.rows("sync_metadata")).toEqual([{ key: "user_preferences", value: JSON.stringify(prefs) }]);
    await expect(adapter.get(STORAGE_KEYS.USER_PREFERENCES)).resolves.toEqual(prefs);
  });

  it("the local adapter keeps them in local storage, with a warning", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await localAdapter.set(STORAGE_KEYS.USER_PREFERENCES, { hiddenCategories: [] });
    expect(window.localStorage.getItem("feed-reader-user-preferences")).toBe('{"hiddenCategories":[]}');
    expect(warn).toHaveBeenCalledWith("Unknown storage key:", "feed-reader-user-preferences");
    expect(writes()).toEqual([]);
  });

  it("view-state keys go to local storage without a warning", async () => {
    const warn = vi.spyOn(console, "warn");
    await localAdapter.set(STORAGE_KEYS.VIEW_PREFERENCE, "titleOnly");
    await expect(localAdapter.get(STORAGE_KEYS.VIEW_PREFERENCE)).resolves.toBe("titleOnly");
    expect(warn).not.toHaveBeenCalled();
  });
});

describe("the sync adapter", () => {
  it("writes every row under its own user with the hash-derived read-mark id", async () => {
    const adapter = syncAdapter("user-1");
    await adapter.set(STORAGE_KEYS.READ_ITEMS, [{ itemId: "https://a.example/1", readAt: T }]);
    await adapter.set(STORAGE_KEYS.SOURCE_FILTERS_BOOKS, { mode: "all" });
    const sets = bridge.calls.filter((c) => c.cmd === "db_set");
    expect(sets.map((c) => [c.args.userId, (c.args.data as { user_id: string }).user_id])).toEqual([
      ["user-1", "user-1"],
      ["user-1", "user-1"],
    ]);
    expect((sets[0].args.data as { id: string }).id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-/);
    expect((sets[1].args.data as { id: string }).id).toBe("user-1-books");
    await expect(localAdapter.get(STORAGE_KEYS.READ_ITEMS)).resolves.toEqual([]);
  });
});

describe("failures", () => {
  it("the first rejected row stops the write; earlier rows stay and set still resolves", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const boards = ["a", "b", "c"].map((id) => ({ id, name: id, createdAt: T, updatedAt: T }));
    const realSet = store.handlers.db_set;
    bridge.handlers.db_set = (args) => {
      if ((args.data as { id: string }).id === "b") throw "Missing name";
      return realSet(args);
    };
    await expect(localAdapter.set(STORAGE_KEYS.BOARDS, boards)).resolves.toBe(false);
    expect(store.rows("boards").map((r) => r.id)).toEqual(["a"]);
    expect(error).toHaveBeenCalledWith("Desktop local storage set error:", "Missing name");
  });

  it("a failed read answers null, for records, mutes and filters alike", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.handlers.db_get = () => {
      throw "database is locked";
    };
    for (const key of [STORAGE_KEYS.BOARDS, STORAGE_KEYS.MUTES_TV, STORAGE_KEYS.SOURCE_FILTERS_TV]) {
      await expect(localAdapter.get(key)).resolves.toBeNull();
      // read tells the failure apart from a filter that was never stored.
      await expect(localAdapter.read!(key)).resolves.toEqual({ ok: false });
    }
    await expect(syncAdapter("u").get(STORAGE_KEYS.USER_PREFERENCES)).resolves.toBeNull();
  });

  it("a failed read of the phrases fails the whole mute read", async () => {
    await localAdapter.set(STORAGE_KEYS.MUTES_MUSIC, { sources: [{ id: "m1", sourceName: "A", category: "music", mutedAt: T }], phrases: [] });
    const realGet = store.handlers.db_get;
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.handlers.db_get = (args) => {
      if (args.table === "muted_phrases") throw "database is locked";
      return realGet(args);
    };
    await expect(localAdapter.get<MuteLists>(STORAGE_KEYS.MUTES_MUSIC)).resolves.toBeNull();
    await expect(localAdapter.read!(STORAGE_KEYS.MUTES_MUSIC)).resolves.toEqual({ ok: false });
  });

  it.each([
    ["a list key given no list", STORAGE_KEYS.BOARDS, null],
    ["a mutes key given null", STORAGE_KEYS.MUTES_MUSIC, null],
    ["a filter key given no mode", STORAGE_KEYS.SOURCE_FILTERS_MUSIC, {}],
  ])("%s writes nothing and logs one error", async (_, key, value) => {
    await localAdapter.set(STORAGE_KEYS.MUTES_MUSIC, { sources: [{ id: "m1", sourceName: "A", category: "music", mutedAt: T }], phrases: [] });
    const before = writes().length;
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await localAdapter.set(key, value);
    expect(writes()).toHaveLength(before);
    expect(error).toHaveBeenCalledTimes(1);
  });
});
