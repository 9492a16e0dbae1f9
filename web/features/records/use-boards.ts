"use client";
// Boards, saved items and read marks: loaded together, each list saved whole
// under its own key. Deletion is soft; Read Later always exists.
import { useCallback, useEffect, useMemo } from "react";
import type { FeedItem } from "@/lib/bridge/types";
import { STORAGE_KEYS, type StorageAdapter } from "@/lib/storage/keys";
import type { Board, BoardItem, ReadItem } from "@/lib/storage/records";
import { readKey, useStoredValue, type LoadResult } from "@/lib/storage/use-stored-value";
import { useSyncContext } from "@/features/sync/sync-context";
import { newRecordId } from "./ids";
import {
  isLive,
  isRecord,
  nextPosition,
  nowIso,
  optionalNumber,
  parseTime,
  recordsOf,
  sortByPosition,
  text,
} from "./records";

export const READ_LATER_ID = "read-later";

// The default board is made once per page start, so its times are that start.
const PAGE_START = nowIso();

export function defaultBoard(): Board {
  return { id: READ_LATER_ID, name: "Read Later", isDefault: true, position: 0, createdAt: PAGE_START, updatedAt: PAGE_START };
}

export interface BoardLists {
  boards: Board[];
  boardItems: BoardItem[];
  readItems: ReadItem[];
}

const EMPTY: BoardLists = { boards: [], boardItems: [], readItems: [] };

function toBoard(raw: Record<string, unknown>): Board {
  return { ...raw, id: text(raw.id), name: text(raw.name), position: optionalNumber(raw.position) } as Board;
}

// Saved copies come back from the store and from other devices: the fields
// the cards draw are made text, so one odd record cannot break the view.
function toFeedItem(raw: unknown): unknown {
  if (!isRecord(raw)) return raw;
  const fields = ["title", "link", "pubDate", "content", "contentSnippet", "source", "sourceCategory"] as const;
  const item: Record<string, unknown> = { ...raw };
  for (const field of fields) item[field] = text(raw[field]);
  return item;
}

function toBoardItem(raw: Record<string, unknown>): BoardItem {
  return { ...raw, id: text(raw.id), boardId: text(raw.boardId), savedAt: text(raw.savedAt), item: toFeedItem(raw.item) } as BoardItem;
}

function toReadItem(raw: Record<string, unknown>): ReadItem {
  return { ...raw, itemId: text(raw.itemId), readAt: text(raw.readAt) } as ReadItem;
}

function hasItemId(saved: BoardItem): boolean {
  return isRecord(saved.item) && typeof saved.item.id === "string" && saved.item.id !== "";
}

/**
 * Keeps one saved item per board and item id, in the place of the first; a
 * later one replaces it only when saved at a strictly later time.
 */
export function dedupeBoardItems(items: BoardItem[]): BoardItem[] {
  const kept: BoardItem[] = [];
  const at = new Map<string, number>();
  for (const saved of items) {
    const key = `${saved.boardId}-${saved.item.id}`;
    const index = at.get(key);
    if (index === undefined) {
      at.set(key, kept.length);
      kept.push(saved);
    } else if ((parseTime(saved.savedAt) ?? -Infinity) > (parseTime(kept[index].savedAt) ?? -Infinity)) {
      kept[index] = saved;
    }
  }
  return kept;
}

async function loadBoardLists(storage: StorageAdapter): Promise<LoadResult<BoardLists>> {
  const [boardsRead, itemsRead, readsRead] = await Promise.all([
    readKey(storage, STORAGE_KEYS.BOARDS, true),
    readKey(storage, STORAGE_KEYS.BOARD_ITEMS, true),
    readKey(storage, STORAGE_KEYS.READ_ITEMS, true),
  ]);
  if (!boardsRead.ok || !itemsRead.ok || !readsRead.ok) return { ok: false, error: new Error("a record list could not be read") };
  const storedBoards = recordsOf(boardsRead.value).map(toBoard);
  const storedItems = recordsOf(itemsRead.value).map(toBoardItem);
  const storedReads = recordsOf(readsRead.value).map(toReadItem);
  console.log("[useBoards] Loaded:", { boards: storedBoards.length, boardItems: storedItems.length, readItems: storedReads.length });

  let boards = storedBoards.filter(isLive);
  const boardItems = storedItems.filter((s) => isLive(s) && hasItemId(s));
  const readItems = storedReads.filter(isLive);
  console.log("[useBoards] After filtering soft-deleted:", {
    boards: boards.length,
    boardItems: boardItems.length,
    readItems: readItems.length,
  });

  if (!boards.some((b) => b.id === READ_LATER_ID)) {
    const board = defaultBoard();
    boards = [board, ...boards];
    await storage.set(STORAGE_KEYS.BOARDS, [...storedBoards, board]);
  }
  const lists = { boards: sortByPosition(boards), boardItems: dedupeBoardItems(boardItems), readItems };
  console.log("[useBoards] State updated successfully");
  return { ok: true, value: lists };
}

function settle(lists: BoardLists): BoardLists {
  return {
    boards: sortByPosition(lists.boards.filter(isLive)),
    boardItems: lists.boardItems.filter(isLive),
    readItems: lists.readItems.filter(isLive),
  };
}

export type CreateBoardResult = { success: true; board: Board } | { success: false; error: string };

export function useBoards() {
  const { storage, isReady, revalidationKey } = useSyncContext();

  useEffect(() => {
    console.log("[useBoards] Effect triggered - isReady:", isReady, "revalidationKey:", revalidationKey);
  }, [storage, isReady, revalidationKey]);

  const stored = useStoredValue<BoardLists>({
    storage,
    scope: "boards",
    enabled: isReady,
    reloadKey: revalidationKey,
    initial: EMPTY,
    load: loadBoardLists,
    settle,
    onLoadError: (error) => console.error("[useBoards] Error loading data:", error),
  });
  const { save, current } = stored;

  const saveBoards = useCallback(
    (boards: Board[]) => save({ ...current(), boards }, (s) => s.set(STORAGE_KEYS.BOARDS, boards)),
    [save, current],
  );
  const saveBoardItems = useCallback(
    (boardItems: BoardItem[]) => save({ ...current(), boardItems }, (s) => s.set(STORAGE_KEYS.BOARD_ITEMS, boardItems)),
    [save, current],
  );
  const saveReadItems = useCallback(
    (readItems: ReadItem[]) => save({ ...current(), readItems }, (s) => s.set(STORAGE_KEYS.READ_ITEMS, readItems)),
    [save, current],
  );

  // Shown lists and the look-ups the cards make per item.
  const shown = stored.value;
  const boards = useMemo(() => sortByPosition(shown.boards.filter(isLive)), [shown.boards]);
  const boardItems = useMemo(() => shown.boardItems.filter(isLive), [shown.boardItems]);
  const index = useMemo(() => {
    const itemsByBoard = new Map<string, BoardItem[]>();
    const boardsByLink = new Map<string, Set<string>>();
    for (const saved of boardItems) {
      const list = itemsByBoard.get(saved.boardId) ?? [];
      list.push(saved);
      itemsByBoard.set(saved.boardId, list);
      const link = isRecord(saved.item) ? saved.item.link : undefined;
      if (typeof link === "string") {
        const ids = boardsByLink.get(link) ?? new Set();
        ids.add(saved.boardId);
        boardsByLink.set(link, ids);
      }
    }
    return { itemsByBoard, boardsByLink };
  }, [boardItems]);
  const readLinks = useMemo(() => new Set(shown.readItems.filter(isLive).map((m) => m.itemId)), [shown.readItems]);

  const createBoard = useCallback(
    async (name: string): Promise<CreateBoardResult> => {
      const list = current().boards;
      const now = nowIso();
      const board: Board = { id: newRecordId(), name, position: nextPosition(list), createdAt: now, updatedAt: now };
      if (!(await saveBoards([...list, board]))) return { success: false, error: "Failed to create board" };
      return { success: true, board };
    },
    [current, saveBoards],
  );

  const deleteBoard = useCallback(
    async (boardId: string) => {
      if (boardId === READ_LATER_ID) return true;
      const t = nowIso();
      const boardsOk = await saveBoards(current().boards.map((b) => (b.id === boardId ? { ...b, deletedAt: t, updatedAt: t } : b)));
      const items = current().boardItems.map((s) => (s.boardId === boardId && isLive(s) ? { ...s, deletedAt: t } : s));
      return (await saveBoardItems(items)) && boardsOk;
    },
    [current, saveBoards, saveBoardItems],
  );

  const updateBoard = useCallback(
    (boardId: string, changes: Partial<Board>) => {
      const t = nowIso();
      return saveBoards(current().boards.map((b) => (b.id === boardId ? { ...b, ...changes, updatedAt: t } : b)));
    },
    [current, saveBoards],
  );

  const reorderBoards = useCallback(
    (boardIds: string[]) => {
      const t = nowIso();
      return saveBoards(
        current().boards.map((b) => {
          if (b.id === READ_LATER_ID) return { ...b, position: 0 };
          const k = boardIds.indexOf(b.id);
          return k < 0 ? b : { ...b, position: k + 1, updatedAt: t };
        }),
      );
    },
    [current, saveBoards],
  );

  const addToBoard = useCallback(
    async (boardId: string, item: FeedItem) => {
      const items = current().boardItems;
      if (items.some((s) => isLive(s) && s.boardId === boardId && s.item?.id === item.id)) return true;
      const itemsOk = await saveBoardItems([...items, { id: newRecordId(), boardId, item, savedAt: nowIso() }]);
      const t = nowIso();
      const boardsOk = await saveBoards(current().boards.map((b) => (b.id === boardId ? { ...b, updatedAt: t } : b)));
      return itemsOk && boardsOk;
    },
    [current, saveBoards, saveBoardItems],
  );

  const addToReadLater = useCallback((item: FeedItem) => addToBoard(READ_LATER_ID, item), [addToBoard]);

  // By id, as the item was saved; failing that by link, the rule by which the
  // bookmark shows filled, so a saved item whose id has since changed can
  // still be removed.
  const removeFromReadLater = useCallback(
    async (itemId: string, link?: string) => {
      const items = current().boardItems;
      const inReadLater = (s: BoardItem) => isLive(s) && s.boardId === READ_LATER_ID;
      let at = items.findIndex((s) => inReadLater(s) && s.item?.id === itemId);
      if (at < 0 && link !== undefined) at = items.findIndex((s) => inReadLater(s) && s.item?.link === link);
      if (at < 0) return true;
      const deletedAt = nowIso();
      return saveBoardItems(items.map((s, i) => (i === at ? { ...s, deletedAt } : s)));
    },
    [current, saveBoardItems],
  );

  const removeFromBoard = useCallback(
    (savedItemId: string) => {
      const deletedAt = nowIso();
      return saveBoardItems(current().boardItems.map((s) => (s.id === savedItemId && isLive(s) ? { ...s, deletedAt } : s)));
    },
    [current, saveBoardItems],
  );

  const markMultipleAsRead = useCallback(
    async (links: string[]) => {
      const marks = current().readItems;
      const have = new Set(marks.filter(isLive).map((m) => m.itemId));
      const fresh = [...new Set(links)].filter((l) => !have.has(l));
      if (fresh.length === 0) return true;
      const readAt = nowIso();
      // A mark unmarked moments ago is replaced rather than listed twice.
      const again = new Set(fresh);
      return saveReadItems([...marks.filter((m) => !again.has(m.itemId)), ...fresh.map((itemId) => ({ itemId, readAt }))]);
    },
    [current, saveReadItems],
  );

  const markMultipleAsUnread = useCallback(
    (links: string[]) => {
      const targets = new Set(links);
      const deletedAt = nowIso();
      return saveReadItems(current().readItems.map((m) => (targets.has(m.itemId) && isLive(m) ? { ...m, deletedAt } : m)));
    },
    [current, saveReadItems],
  );

  const markAsRead = useCallback((link: string) => markMultipleAsRead([link]), [markMultipleAsRead]);
  const markAsUnread = useCallback((link: string) => markMultipleAsUnread([link]), [markMultipleAsUnread]);

  const getBoardItems = useCallback((boardId: string) => index.itemsByBoard.get(boardId) ?? [], [index]);
  const getBoardItemCount = useCallback((boardId: string) => index.itemsByBoard.get(boardId)?.length ?? 0, [index]);
  const isInReadLater = useCallback((link: string) => index.boardsByLink.get(link)?.has(READ_LATER_ID) ?? false, [index]);
  const getBoardsForItem = useCallback(
    (link: string) => {
      const ids = index.boardsByLink.get(link);
      return ids ? boards.filter((b) => ids.has(b.id)) : [];
    },
    [index, boards],
  );
  const isRead = useCallback((link: string) => readLinks.has(link), [readLinks]);

  return {
    boards,
    boardItems,
    isLoaded: stored.isLoaded,
    createBoard,
    deleteBoard,
    updateBoard,
    reorderBoards,
    addToBoard,
    addToReadLater,
    removeFromReadLater,
    removeFromBoard,
    getBoardItems,
    isInReadLater,
    getBoardsForItem,
    getBoardItemCount,
    markAsRead,
    markMultipleAsRead,
    markAsUnread,
    markMultipleAsUnread,
    isRead,
  };
}

export type BoardsApi = ReturnType<typeof useBoards>;
