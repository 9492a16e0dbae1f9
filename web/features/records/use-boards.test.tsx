import { act, configure, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { BoardItem } from "@/lib/storage/records";
import { syncAdapter } from "@/lib/storage/desktop-adapters";
import { feedItem } from "@/test/feed-items";
import { createRecordStore, syncWrapper } from "@/test/record-store";
import { READ_LATER_ID, dedupeBoardItems, useBoards } from "./use-boards";

vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 10_000 });

let db: ReturnType<typeof createRecordStore>;
let log: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  db = createRecordStore();
  log = vi.spyOn(console, "log").mockImplementation(() => {});
});

async function loaded(wrapper = syncWrapper()) {
  const hook = renderHook(() => useBoards(), { wrapper });
  await waitFor(() => expect(hook.result.current.isLoaded).toBe(true));
  return { ...hook, wrapper };
}

const T1 = "2025-01-01T00:00:00.000Z";
const T2 = "2025-01-02T00:00:00.000Z";
const saved = (id: string, boardId: string, itemId: string, savedAt = T1): BoardItem => ({
  id,
  boardId,
  item: feedItem(itemId),
  savedAt,
});

function seedBoard(id: string, position: number, extra: Record<string, unknown> = {}) {
  db.store.table("boards").set(`local-user\u0000${id}`, {
    id,
    user_id: "local-user",
    name: id.toUpperCase(),
    position,
    is_default: id === READ_LATER_ID ? 1 : 0,
    created_at: T1,
    updated_at: T1,
    deleted_at: "",
    ...extra,
  });
}

describe("loading boards", () => {
  it("an empty store gets Read Later once; a later load writes nothing", async () => {
    const { result, rerender, wrapper } = await loaded();
    expect(result.current.boards.map((b) => [b.id, b.name, b.position, b.isDefault])).toEqual([[READ_LATER_ID, "Read Later", 0, true]]);
    expect(db.setsTo("boards")).toHaveLength(1);
    wrapper.holder.context = { ...wrapper.holder.context, revalidationKey: 1 };
    rerender();
    await waitFor(() => expect(db.bridge.calls.filter((c) => c.cmd === "db_get" && c.args.table === "boards")).toHaveLength(2));
    expect(db.setsTo("boards")).toHaveLength(1);
    expect(log).toHaveBeenCalledWith("[useBoards] Effect triggered - isReady:", true, "revalidationKey:", 1);
    expect(log).toHaveBeenCalledWith("[useBoards] Loaded:", { boards: 1, boardItems: 0, readItems: 0 });
  });

  it("revives a deleted Read Later record under the same id", async () => {
    seedBoard(READ_LATER_ID, 0, { deleted_at: T1 });
    await loaded();
    const rows = db.store.rows("boards");
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ id: READ_LATER_ID, deleted_at: "" });
  });

  it("never shows a saved item whose stored item has no id; odd fields read as text", async () => {
    const table = db.store.table("board_items");
    const row = (id: string, item: unknown) => ({ id, user_id: "local-user", board_id: READ_LATER_ID, item_data: JSON.stringify(item), saved_at: T1, deleted_at: "" });
    table.set("a", row("a", { title: "no id" }));
    table.set("b", row("b", "not an item"));
    table.set("c", row("c", feedItem("ok")));
    table.set("d", row("d", { ...feedItem("odd"), title: { text: "x" }, link: 7, source: null }));
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { result } = await loaded();
    expect(result.current.boardItems.map((s) => s.id)).toEqual(["c", "d"]);
    expect(result.current.boardItems[1].item).toMatchObject({ title: "[object Object]", link: "7", source: "" });
  });

  it("a failed read leaves the hook unloaded and writing nothing", async () => {
    db.failReads(true);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { result } = renderHook(() => useBoards(), { wrapper: syncWrapper() });
    await waitFor(() => expect(error).toHaveBeenCalledWith("[useBoards] Error loading data:", expect.any(Error)));
    expect(result.current.isLoaded).toBe(false);
    let created;
    await act(async () => {
      created = await result.current.createBoard("Jazz");
    });
    expect(created).toEqual({ success: false, error: "Failed to create board" });
    expect(db.writes()).toEqual([]);
  });

  it("after an adapter switch, nothing is written to the new store until its own lists have loaded", async () => {
    const { result, rerender, wrapper } = await loaded();
    await act(() => result.current.markAsRead("https://example.test/local"));
    wrapper.holder.context = { ...wrapper.holder.context, storage: syncAdapter("user-1") };
    rerender();
    let early;
    await act(async () => {
      early = await result.current.markAsRead("https://example.test/early");
    });
    expect(early).toBe(false);
    await waitFor(() => expect(result.current.isRead("https://example.test/local")).toBe(false));
    await act(() => result.current.markAsRead("https://example.test/synced"));
    const users = db.store.rows("read_items").map((r) => [r.user_id, r.item_id]);
    expect(users).toEqual([
      ["local-user", "https://example.test/local"],
      ["user-1", "https://example.test/synced"],
    ]);
  });

  it.each([
    ["the later savedAt wins, in the first one's place", [saved("a", "b", "x", T1), saved("o", "b", "y"), saved("b", "b", "x", T2)], ["b", "o"]],
    ["equal times keep the first", [saved("a", "b", "x", T1), saved("b", "b", "x", T1)], ["a"]],
    ["an invalid time never wins", [saved("a", "b", "x", T1), saved("b", "b", "x", "soon")], ["a"]],
    ["the same item in two boards is two saved items", [saved("a", "b1", "x"), saved("b", "b2", "x")], ["a", "b"]],
  ])("dedupe: %s", (_, items, ids) => {
    expect(dedupeBoardItems(items).map((s) => s.id)).toEqual(ids);
  });
});

describe("board operations", () => {
  it("creates boards after the largest position; a board deleted before the next draw no longer counts", async () => {
    const { result } = await loaded();
    for (const name of ["A", "B", "C"]) await act(() => result.current.createBoard(name));
    expect(result.current.boards.map((b) => b.position)).toEqual([0, 1, 2, 3]);
    await act(() => result.current.createBoard("D"));
    expect(result.current.boards.at(-1)).toMatchObject({ name: "D", position: 4 });
    const d = result.current.boards.at(-1)!.id;
    const c = result.current.boards.at(-2)!.id;
    await act(() => result.current.deleteBoard(d));
    await act(() => result.current.deleteBoard(c));
    await act(() => result.current.createBoard("E"));
    expect(result.current.boards.map((b) => [b.name, b.position])).toEqual([
      ["Read Later", 0],
      ["A", 1],
      ["B", 2],
      ["E", 3],
    ]);
  });

  it("a failed write is reported, not taken for success", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { result } = await loaded();
    db.failWrites(true);
    let answer;
    await act(async () => {
      answer = await result.current.createBoard("Jazz");
    });
    expect(answer).toEqual({ success: false, error: "Failed to create board" });
  });

  it("deletes a board and its saved items with one time; Read Later is never deleted", async () => {
    const { result } = await loaded();
    let board = "";
    await act(async () => {
      const made = await result.current.createBoard("Jazz");
      if (made.success) board = made.board.id;
    });
    await act(() => result.current.addToBoard(board, feedItem("1")));
    await act(() => result.current.addToBoard(board, feedItem("2")));
    await act(() => result.current.addToReadLater(feedItem("3")));
    const before = db.writes().length;
    await act(() => result.current.deleteBoard(READ_LATER_ID));
    expect(db.writes()).toHaveLength(before);

    await act(() => result.current.deleteBoard(board));
    const boardRow = db.store.rows("boards").find((r) => r.id === board)!;
    const itemRows = db.store.rows("board_items").filter((r) => r.board_id === board);
    expect(itemRows).toHaveLength(2);
    expect(new Set([boardRow.deleted_at, boardRow.updated_at, ...itemRows.map((r) => r.deleted_at)]).size).toBe(1);
    expect(result.current.boards.map((b) => b.id)).toEqual([READ_LATER_ID]);
    expect(result.current.getBoardItemCount(READ_LATER_ID)).toBe(1);
  });

  it("reorders to positions from 1 with a fresh updatedAt; Read Later keeps 0 and its time", async () => {
    const { result } = await loaded();
    for (const name of ["A", "B", "C"]) await act(() => result.current.createBoard(name));
    const [rl, a, b, c] = result.current.boards;
    vi.useFakeTimers({ now: new Date("2030-01-01T00:00:00.000Z"), toFake: ["Date"] });
    await act(() => result.current.reorderBoards([c.id, a.id, b.id]));
    vi.useRealTimers();
    expect(result.current.boards.map((x) => [x.name, x.position, x.updatedAt === "2030-01-01T00:00:00.000Z"])).toEqual([
      ["Read Later", 0, false],
      ["C", 1, true],
      ["A", 2, true],
      ["B", 3, true],
    ]);
    expect(result.current.boards[0].updatedAt).toBe(rl.updatedAt);
  });

  it("renames a board and stamps it", async () => {
    const { result } = await loaded();
    await act(() => result.current.createBoard("Old"));
    const board = result.current.boards[1];
    await act(() => result.current.updateBoard(board.id, { name: "New" }));
    expect(db.store.rows("boards").find((r) => r.id === board.id)).toMatchObject({ name: "New" });
  });
});

describe("saved items", () => {
  it("saves an item once per board and item id; after removal it saves a new record", async () => {
    const { result } = await loaded();
    await act(() => result.current.addToReadLater(feedItem("1")));
    const first = result.current.boardItems[0];
    const before = db.writes().length;
    await act(() => result.current.addToReadLater(feedItem("1")));
    expect(db.writes()).toHaveLength(before);
    expect(result.current.isInReadLater(feedItem("1").link)).toBe(true);

    await act(() => result.current.removeFromReadLater("1"));
    expect(result.current.isInReadLater(feedItem("1").link)).toBe(false);
    await act(() => result.current.addToReadLater(feedItem("1")));
    expect(result.current.boardItems).toHaveLength(1);
    expect(result.current.boardItems[0].id).not.toBe(first.id);
    expect(db.store.rows("board_items").map((r) => [r.id, Boolean(r.deleted_at)])).toEqual([
      [first.id, true],
      [result.current.boardItems[0].id, false],
    ]);
  });

  it("removes from Read Later by id, else by link; an item not saved there writes nothing", async () => {
    const { result } = await loaded();
    await act(() => result.current.addToReadLater(feedItem("old-id", { link: "https://example.test/story" })));
    const before = db.writes().length;
    await act(() => result.current.removeFromReadLater("other", "https://example.test/elsewhere"));
    expect(db.writes()).toHaveLength(before);
    // The feed re-published the story under a new id: the filled bookmark still clears.
    await act(() => result.current.removeFromReadLater("new-id", "https://example.test/story"));
    expect(result.current.isInReadLater("https://example.test/story")).toBe(false);
    expect(db.store.rows("board_items")[0].deleted_at).not.toBe("");
  });

  it("answers membership by link and counts per board", async () => {
    const { result } = await loaded();
    let jazz = "";
    await act(async () => {
      const made = await result.current.createBoard("Jazz");
      if (made.success) jazz = made.board.id;
    });
    await act(() => result.current.addToBoard(jazz, feedItem("1")));
    await act(() => result.current.addToReadLater(feedItem("1")));
    await act(() => result.current.addToReadLater(feedItem("2")));
    expect(result.current.getBoardsForItem(feedItem("1").link).map((b) => b.id)).toEqual([READ_LATER_ID, jazz]);
    expect([result.current.getBoardItemCount(READ_LATER_ID), result.current.getBoardItemCount(jazz)]).toEqual([2, 1]);
    expect(result.current.getBoardItems(jazz).map((s) => s.item.id)).toEqual(["1"]);
    // Saving stamps the board; removing does not.
    const stamped = db.store.rows("boards").find((r) => r.id === jazz)!.updated_at;
    await act(() => result.current.removeFromBoard(result.current.getBoardItems(jazz)[0].id));
    expect(db.store.rows("boards").find((r) => r.id === jazz)!.updated_at).toBe(stamped);
  });

  it("two saves in flight land in order", async () => {
    const { result } = await loaded();
    db.slowNextWrites(1);
    await act(async () => {
      const first = result.current.addToReadLater(feedItem("1"));
      const removed = result.current.removeFromReadLater("1");
      await Promise.all([first, removed]);
    });
    expect(result.current.isInReadLater(feedItem("1").link)).toBe(false);
    expect(db.store.rows("board_items").map((r) => Boolean(r.deleted_at))).toEqual([true]);
  });
});

describe("read marks", () => {
  const link = (n: number) => `https://example.test/${n}`;

  it("marks once; several new links share one time; all-read writes nothing", async () => {
    const { result } = await loaded();
    await act(() => result.current.markAsRead(link(1)));
    const before = db.writes().length;
    await act(() => result.current.markAsRead(link(1)));
    await act(() => result.current.markMultipleAsRead([link(1)]));
    expect(db.writes()).toHaveLength(before);
    await act(() => result.current.markMultipleAsRead([link(1), link(2), link(3)]));
    const rows = db.store.rows("read_items");
    expect(rows.map((r) => r.item_id)).toEqual([link(1), link(2), link(3)]);
    expect(rows[1].read_at).toBe(rows[2].read_at);
  });

  it("unread then read again, without a reload, stores a live mark", async () => {
    const { result } = await loaded();
    await act(() => result.current.markAsRead(link(1)));
    await act(() => result.current.markAsUnread(link(1)));
    expect(result.current.isRead(link(1))).toBe(false);
    await act(() => result.current.markAsRead(link(1)));
    expect(result.current.isRead(link(1))).toBe(true);
    expect(db.store.rows("read_items").map((r) => r.deleted_at)).toEqual([""]);
  });

  it("marking a link without a mark unread still writes the list unchanged", async () => {
    const { result } = await loaded();
    await act(() => result.current.markAsRead(link(1)));
    const before = db.setsTo("read_items").length;
    await act(() => result.current.markAsUnread(link(9)));
    expect(db.setsTo("read_items")).toHaveLength(before + 1);
    expect(result.current.isRead(link(1))).toBe(true);
  });

  it("read then unread in quick succession leaves the store unread, as shown", async () => {
    const { result, unmount } = await loaded();
    db.slowNextWrites(1);
    await act(async () => {
      await Promise.all([result.current.markAsRead(link(1)), result.current.markAsUnread(link(1))]);
    });
    expect(result.current.isRead(link(1))).toBe(false);
    unmount();
    const again = await loaded();
    expect(again.result.current.isRead(link(1))).toBe(false);
  });

  it("a failed write of the mark still shows it until the next load, which shows the store", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { result, rerender, wrapper } = await loaded();
    db.failWrites(true);
    let ok;
    await act(async () => {
      ok = await result.current.markAsRead(link(1));
    });
    expect(ok).toBe(false);
    expect(result.current.isRead(link(1))).toBe(true);
    db.failWrites(false);
    wrapper.holder.context = { ...wrapper.holder.context, revalidationKey: 1 };
    rerender();
    await waitFor(() => expect(result.current.isRead(link(1))).toBe(false));
  });
});
