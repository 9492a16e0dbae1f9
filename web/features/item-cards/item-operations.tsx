"use client";
// The item operations reach every card, row and the reader through one
// provider, which the page fills from its record hooks. A card subscribes to
// the records of its own link only, so a read mark or a save re-renders the
// cards it concerns and no other; the actions keep one identity for the
// provider's life, so memoised cards hold across the page's renders.
import { createContext, useContext, useLayoutEffect, useRef, useSyncExternalStore, type ReactNode } from "react";
import type { Board } from "@/lib/storage/records";
import type { ItemActions, ItemOperations } from "./types";

const ACTION_NAMES = [
  "onAddToReadLater",
  "onRemoveFromReadLater",
  "onAddToBoard",
  "onRemoveFromBoard",
  "onCreateBoard",
  "onMarkAsRead",
  "onMarkAsUnread",
  "onMuteSource",
  "onSelectItem",
  "onToggleSelect",
] as const satisfies readonly (keyof ItemActions)[];

const NO_BOARDS: Board[] = [];

/** Equal as a card draws them: the same boards, names and kinds, in the same order. */
export function sameBoards(a: Board[], b: Board[]): boolean {
  return (
    a.length === b.length &&
    a.every((x, i) => x.id === b[i].id && x.name === b[i].name && Boolean(x.isDefault) === Boolean(b[i].isDefault))
  );
}

interface ItemStore {
  actions: ItemActions;
  /** The operations as of the latest render of the provider. */
  latest(): ItemOperations;
  /** The shown boards; keeps its identity while `sameBoards` holds. */
  boards(): Board[];
  /** One link's boards; keeps its identity while `sameBoards` holds. */
  boardsForItem(link: string): Board[];
  update(value: ItemOperations): void;
  subscribe(listener: () => void): () => void;
  notify(): void;
}

function createItemStore(initial: ItemOperations): ItemStore {
  let value = initial;
  let boards = initial.boards;
  const byLink = new Map<string, Board[]>();
  const listeners = new Set<() => void>();
  const actions = Object.fromEntries(
    ACTION_NAMES.map((name) => [name, (...args: unknown[]) => (value[name] as (...a: unknown[]) => unknown)(...args)]),
  ) as unknown as ItemActions;
  return {
    actions,
    latest: () => value,
    boards: () => boards,
    boardsForItem(link) {
      const next = value.getBoardsForItem(link);
      const prev = byLink.get(link) ?? NO_BOARDS;
      if (sameBoards(prev, next)) return prev;
      byLink.set(link, next);
      return next;
    },
    update(next) {
      value = next;
      if (!sameBoards(boards, next.boards)) boards = next.boards;
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    notify() {
      for (const listener of listeners) listener();
    },
  };
}

const ItemStoreContext = createContext<ItemStore | null>(null);

export function ItemOperationsProvider({ value, children }: { value: ItemOperations; children: ReactNode }) {
  const store = useRef<ItemStore | null>(null);
  store.current ??= createItemStore(value);
  // Set while rendering, so children rendered in this pass read the new
  // records; subscribers that did not render are told after the commit.
  store.current.update(value);
  useLayoutEffect(() => store.current!.notify(), [value]);
  return <ItemStoreContext.Provider value={store.current}>{children}</ItemStoreContext.Provider>;
}

function useItemStore(): ItemStore {
  const store = useContext(ItemStoreContext);
  if (!store) throw new Error("item operations must be used within an ItemOperationsProvider");
  return store;
}

/** The actions, one identity for the provider's life; each calls the latest operation. */
export function useItemActions(): ItemActions {
  return useItemStore().actions;
}

export interface ItemRecord {
  isInReadLater: boolean;
  isRead: boolean;
  boardsForItem: Board[];
}

/** What the records say of one link; re-renders only when that changes. */
export function useItemRecord(link: string): ItemRecord {
  const store = useItemStore();
  const saved = () => store.latest().isInReadLater(link);
  const read = () => store.latest().isRead(link);
  const boards = () => store.boardsForItem(link);
  // The same snapshot serves the static export's prerender.
  const isInReadLater = useSyncExternalStore(store.subscribe, saved, saved);
  const isRead = useSyncExternalStore(store.subscribe, read, read);
  const boardsForItem = useSyncExternalStore(store.subscribe, boards, boards);
  return { isInReadLater, isRead, boardsForItem };
}

/** The shown boards, for the board menus; re-renders only when a name, kind or the order changes. */
export function useShownBoards(): Board[] {
  const store = useItemStore();
  return useSyncExternalStore(store.subscribe, store.boards, store.boards);
}

export type { ItemActions, ItemOperations };
