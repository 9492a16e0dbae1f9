"use client";
// Read marks, keyed by the item's link. Marking unread soft-deletes the mark;
// writes are chained so the store always ends in the state shown.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { STORAGE_KEYS } from "@/lib/storage/keys";
import type { ReadItem } from "@/lib/storage/records";
import { useSyncContext } from "@/features/sync/sync-context";

export function useReadMarks() {
  const { storage, isReady, revalidationKey } = useSyncContext();
  const [marks, setMarks] = useState<ReadItem[]>([]);
  const [isLoaded, setLoaded] = useState(false);
  const working = useRef(marks);
  const writes = useRef<Promise<void>>(Promise.resolve());

  useEffect(() => {
    if (!isReady) return;
    let live = true;
    storage.get<ReadItem[]>(STORAGE_KEYS.READ_ITEMS).then((stored) => {
      if (!live) return;
      working.current = (stored ?? []).filter((m) => !m.deletedAt);
      setMarks(working.current);
      setLoaded(true);
    });
    return () => {
      live = false;
    };
  }, [storage, isReady, revalidationKey]);

  const save = useCallback(
    (next: ReadItem[]) => {
      working.current = next;
      setMarks(next.filter((m) => !m.deletedAt));
      writes.current = writes.current.then(() => storage.set(STORAGE_KEYS.READ_ITEMS, next)).catch(() => {});
      return writes.current;
    },
    [storage],
  );

  const readLinks = useMemo(() => new Set(marks.map((m) => m.itemId)), [marks]);

  const markMultipleAsRead = useCallback(
    (links: string[]) => {
      const have = new Set(working.current.filter((m) => !m.deletedAt).map((m) => m.itemId));
      const readAt = new Date().toISOString();
      const fresh = [...new Set(links)].filter((l) => !have.has(l)).map((itemId) => ({ itemId, readAt }));
      if (fresh.length === 0) return Promise.resolve();
      return save([...working.current.filter((m) => !fresh.some((f) => f.itemId === m.itemId)), ...fresh]);
    },
    [save],
  );

  const markMultipleAsUnread = useCallback(
    (links: string[]) => {
      const targets = new Set(links);
      const deletedAt = new Date().toISOString();
      if (!working.current.some((m) => targets.has(m.itemId) && !m.deletedAt)) return Promise.resolve();
      return save(working.current.map((m) => (targets.has(m.itemId) && !m.deletedAt ? { ...m, deletedAt } : m)));
    },
    [save],
  );

  return {
    isLoaded,
    isRead: useCallback((link: string) => readLinks.has(link), [readLinks]),
    markAsRead: useCallback((link: string) => markMultipleAsRead([link]), [markMultipleAsRead]),
    markAsUnread: useCallback((link: string) => markMultipleAsUnread([link]), [markMultipleAsUnread]),
    markMultipleAsRead,
    markMultipleAsUnread,
  };
}
