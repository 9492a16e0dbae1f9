// The storage adapters in a real browser against the real core and store.
import type { Page } from "@playwright/test";
import { kolvexctl } from "./support/core-server";
import { expect, test } from "./support/fixtures";
import { loadStorageAdapters } from "./support/page-bundle";
import { actAsShell } from "./support/shell";
import type { PageStorage } from "./support/page-storage-entry";

type StorageWindow = Window & { __storage: PageStorage };
/** A stored list as the adapters answer it. */
type Rows = Array<{ id: string } & Record<string, unknown>>;

const T = "2025-01-02T03:04:05.678Z";
const feedItem = (id: string) => ({
  id,
  title: `Title ${id}`,
  link: `https://news.example.com/articles/2025/01/${id}`,
  pubDate: "2025-01-02T03:04:05Z",
  content: "<p>x</p>",
  contentSnippet: "x",
  source: "Sound Journal",
  sourceCategory: "music",
});

const RECORDS = {
  boards: [
    { id: "read-later", name: "Read Later", isDefault: true, position: 0, createdAt: T, updatedAt: T, deletedAt: null },
    { id: "b-jazz", name: "Jazz", isDefault: false, position: 1, createdAt: T, updatedAt: T, deletedAt: null },
  ],
  boardItems: [
    { id: "s1", boardId: "read-later", item: feedItem("a1"), savedAt: T, deletedAt: null },
    { id: "s2", boardId: "b-jazz", item: feedItem("a2"), savedAt: T, deletedAt: null },
  ],
  readItems: [
    { itemId: feedItem("a1").link, readAt: T, deletedAt: null },
    { itemId: feedItem("a2").link, readAt: T, deletedAt: null },
  ],
  customFeeds: [
    {
      id: "cf1",
      name: "Tape Room",
      url: "https://feeds.example.com/tape.xml",
      category: "music",
      position: 0,
      addedAt: T,
      deletedAt: null,
    },
    {
      id: "",
      name: "Reel",
      url: "https://feeds.example.com/reel.xml",
      category: "tv",
      position: 1,
      addedAt: T,
      deletedAt: null,
    },
  ],
  mutesMusic: {
    sources: [{ id: "ms1", sourceName: "Loud Blog", category: "music", mutedAt: T }],
    phrases: [{ id: "mp1", phrase: "tour dates", category: "music", mutedAt: T }],
  },
  mutesTv: { sources: [{ id: "ts1", sourceName: "Spoilers", category: "tv", mutedAt: T }], phrases: [] },
  filterMusic: { mode: "some", sources: ["Sound Journal", "Tape Room"] },
  filterTv: { mode: "none" },
};

type Records = typeof RECORDS;

// A first start writes the Read Later board; the tests' own writes wait for it,
// or the page's write can land on top of theirs.
async function openApp(page: Page, coreUrl: string) {
  await actAsShell(page, { coreUrl });
  const boardsLoaded = page.waitForEvent("console", (m) => m.text() === "[useBoards] State updated successfully");
  await page.goto("/app");
  await boardsLoaded;
  await loadStorageAdapters(page);
}

async function reloadApp(page: Page) {
  await page.reload();
  await loadStorageAdapters(page);
}

function writeAll(page: Page, records: Records) {
  return page.evaluate(async (r) => {
    const { localAdapter: a, STORAGE_KEYS: K } = (window as unknown as StorageWindow).__storage;
    await a.set(K.BOARDS, r.boards);
    await a.set(K.BOARD_ITEMS, r.boardItems);
    await a.set(K.READ_ITEMS, r.readItems);
    await a.set(K.CUSTOM_FEEDS, r.customFeeds);
    await a.set(K.MUTES_MUSIC, r.mutesMusic);
    await a.set(K.MUTES_TV, r.mutesTv);
    await a.set(K.SOURCE_FILTERS_MUSIC, r.filterMusic);
    await a.set(K.SOURCE_FILTERS_TV, r.filterTv);
  }, records);
}

function readAll(page: Page) {
  return page.evaluate(async () => {
    const { localAdapter: a, STORAGE_KEYS: K } = (window as unknown as StorageWindow).__storage;
    return {
      boards: (await a.get(K.BOARDS)) as Rows,
      boardItems: (await a.get(K.BOARD_ITEMS)) as Rows,
      readItems: (await a.get(K.READ_ITEMS)) as Rows,
      customFeeds: (await a.get(K.CUSTOM_FEEDS)) as Rows,
      mutesMusic: await a.get(K.MUTES_MUSIC),
      mutesTv: await a.get(K.MUTES_TV),
      mutesBooks: await a.get(K.MUTES_BOOKS),
      filterMusic: await a.get(K.SOURCE_FILTERS_MUSIC),
      filterTv: await a.get(K.SOURCE_FILTERS_TV),
      filterGames: await a.get(K.SOURCE_FILTERS_GAMES),
    };
  });
}

const byId = <T extends { id?: string }>(list: T[]) =>
  [...list].sort((a, b) => String(a.id).localeCompare(String(b.id)));

test.describe("records through the desktop adapters", () => {
  test("are read back from the store after a reload", async ({ page, core }) => {
    await openApp(page, core.url);
    await writeAll(page, RECORDS);
    await reloadApp(page);
    const back = await readAll(page);

    // The store stamps updated_at with the time of each write.
    expect(byId(back.boards)).toEqual(byId(RECORDS.boards).map((b) => ({ ...b, updatedAt: expect.any(String) })));
    expect(byId(back.boardItems)).toEqual(byId(RECORDS.boardItems));
    expect(back.readItems).toHaveLength(2);
    expect(back.readItems).toEqual(expect.arrayContaining(RECORDS.readItems));
    expect(byId(back.customFeeds)).toEqual(
      byId([RECORDS.customFeeds[0], { ...RECORDS.customFeeds[1], id: "local-user-custom-1" }]),
    );
    expect(back.mutesMusic).toEqual(RECORDS.mutesMusic);
    expect(back.mutesTv).toEqual(RECORDS.mutesTv);
    expect(back.mutesBooks).toEqual({ sources: [], phrases: [] });
    expect(back.filterMusic).toEqual(RECORDS.filterMusic);
    expect(back.filterTv).toEqual({ mode: "none", sources: [] });
    expect(back.filterGames).toBeNull();
  });

  test("unmuting, unread and deletion hold after a reload", async ({ page, core }) => {
    await openApp(page, core.url);
    await writeAll(page, RECORDS);
    await page.evaluate(async (r) => {
      const { localAdapter: a, STORAGE_KEYS: K } = (window as unknown as StorageWindow).__storage;
      await a.set(K.MUTES_MUSIC, { sources: [], phrases: r.mutesMusic.phrases });
      await a.set(K.READ_ITEMS, [{ ...r.readItems[0], deletedAt: "2025-02-01T00:00:00.000Z" }, r.readItems[1]]);
      await a.set(K.BOARDS, [r.boards[0], { ...r.boards[1], deletedAt: "2025-02-01T00:00:00.000Z" }]);
    }, RECORDS);
    await reloadApp(page);
    const back = await readAll(page);
    expect(back.mutesMusic).toEqual({ sources: [], phrases: RECORDS.mutesMusic.phrases });
    expect(back.mutesTv).toEqual(RECORDS.mutesTv);
    expect(back.readItems).toEqual([RECORDS.readItems[1]]);
    expect(back.boards.map((b: { id: string }) => b.id)).toEqual(["read-later"]);
  });

  test("the rows in the store carry the local user and the stored forms", async ({ page, core }) => {
    await openApp(page, core.url);
    await writeAll(page, RECORDS);
    const rows = (table: string) =>
      kolvexctl(core.dataDir, "db_get", { table, userId: "local-user" }) as Promise<Record<string, unknown>[]>;

    const boards = await rows("boards");
    expect(boards.every((b) => b.user_id === "local-user" && b.sync_status === "pending")).toBe(true);
    expect(boards.find((b) => b.id === "read-later")).toMatchObject({ is_default: 1, position: 0, name: "Read Later" });

    const items = await rows("board_items");
    const s1 = items.find((i) => i.id === "s1")!;
    expect(s1).toMatchObject({ board_id: "read-later", item_id: "a1" });
    expect(JSON.parse(s1.item_data as string)).toEqual(feedItem("a1"));

    const reads = await rows("read_items");
    expect(reads).toHaveLength(2);
    for (const r of reads) expect(r.id).toMatch(/^localuse-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);

    expect((await rows("custom_feeds")).map((f) => f.id).sort()).toEqual(["cf1", "local-user-custom-1"]);

    const filters = await rows("source_filters");
    const music = filters.find((f) => f.category === "music")!;
    expect(music.id).toBe("local-user-music");
    expect(JSON.parse(music.sources as string)).toEqual(["Sound Journal", "Tape Room"]);

    expect((await rows("muted_sources")).map((m) => [m.id, m.category])).toEqual(
      expect.arrayContaining([
        ["ms1", "music"],
        ["ts1", "tv"],
      ]),
    );
    expect(await rows("muted_phrases")).toEqual([expect.objectContaining({ id: "mp1", phrase: "tour dates" })]);
  });

  test("the sync adapter keeps preferences in the store's metadata", async ({ page, core }) => {
    await openApp(page, core.url);
    const prefs = { hiddenCategories: ["tv"], categoryOrder: ["books", "music", "games", "tv"] };
    const answer = await page.evaluate(async (p) => {
      const { syncAdapter, STORAGE_KEYS: K } = (window as unknown as StorageWindow).__storage;
      const a = syncAdapter("user-1");
      const before = await a.get(K.USER_PREFERENCES);
      await a.set(K.USER_PREFERENCES, p);
      return { before, after: await a.get(K.USER_PREFERENCES) };
    }, prefs);
    expect(answer).toEqual({ before: {}, after: prefs });
    const row = await kolvexctl(core.dataDir, "db_get", {
      table: "sync_metadata",
      userId: "",
      key: "user_preferences",
    });
    expect(JSON.parse((row as { value: string }).value)).toEqual(prefs);
  });

  test("a row the store rejects ends the write; the rows before it stay", async ({ page, core }) => {
    await openApp(page, core.url);
    const errors: string[] = [];
    page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
    const result = await page.evaluate(async () => {
      const { localAdapter: a, STORAGE_KEYS: K } = (window as unknown as StorageWindow).__storage;
      const item = (id: string) => ({ id, title: id, link: `https://x.example/${id}` });
      await a.set(K.BOARD_ITEMS, [
        { id: "ok", boardId: "read-later", item: item("1"), savedAt: "" },
        { id: "bad", item: item("2"), savedAt: "" },
        { id: "after", boardId: "read-later", item: item("3"), savedAt: "" },
      ]);
      return ((await a.get(K.BOARD_ITEMS)) as Rows).map((i) => i.id);
    });
    expect(result).toEqual(["ok"]);
    expect(errors.some((e) => e.startsWith("Desktop local storage set error:"))).toBe(true);
  });

  test("a read the store cannot answer resolves null after one error line", async ({ page, core }) => {
    await openApp(page, core.url);
    const errors: string[] = [];
    page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
    const answer = await page.evaluate(() =>
      (window as unknown as StorageWindow).__storage.dbGet("feed_cache", "local-user"),
    );
    expect(answer).toBeNull();
    expect(errors.filter((e) => e.startsWith("db_get error:"))).toHaveLength(1);
  });
});
