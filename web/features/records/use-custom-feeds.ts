"use client";
// The user's custom feeds as far as the feed views need them: the shown list
// and removal.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { STORAGE_KEYS } from "@/lib/storage/keys";
import type { CustomFeed } from "@/lib/storage/records";
import { useSyncContext } from "@/features/sync/sync-context";

export function shownCustomFeeds(list: CustomFeed[]): CustomFeed[] {
  const pos = (f: CustomFeed) => (typeof f.position === "number" ? f.position : Number.POSITIVE_INFINITY);
  return list.filter((f) => !f.deletedAt).sort((a, b) => (pos(a) === pos(b) ? 0 : pos(a) < pos(b) ? -1 : 1));
}

export function useCustomFeeds() {
  const { storage, isReady, revalidationKey } = useSyncContext();
  const [list, setList] = useState<CustomFeed[]>([]);
  const [isLoaded, setLoaded] = useState(false);
  const working = useRef(list);

  useEffect(() => {
    if (!isReady) return;
    let live = true;
    storage.get<CustomFeed[]>(STORAGE_KEYS.CUSTOM_FEEDS).then((stored) => {
      if (!live) return;
      working.current = stored ?? [];
      setList(working.current);
      setLoaded(true);
    });
    return () => {
      live = false;
    };
  }, [storage, isReady, revalidationKey]);

  const removeFeed = useCallback(
    async (id: string) => {
      const deletedAt = new Date().toISOString();
      working.current = working.current.map((f) => (f.id === id ? { ...f, deletedAt } : f));
      setList(working.current);
      await storage.set(STORAGE_KEYS.CUSTOM_FEEDS, working.current);
    },
    [storage],
  );

  const customFeeds = useMemo(() => shownCustomFeeds(list), [list]);
  return { customFeeds, isLoaded, removeFeed };
}
