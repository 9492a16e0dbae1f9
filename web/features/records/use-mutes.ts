"use client";
// A category's muted sources and phrases. Like the source filter, the lists
// carry the category they were loaded for and are not acted on elsewhere.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { getMutesKey } from "@/lib/storage/keys";
import type { MuteLists } from "@/lib/storage/records";
import { useSyncContext } from "@/features/sync/sync-context";
import { newRecordId } from "./ids";

const EMPTY: MuteLists = { sources: [], phrases: [] };

export function matchesPhrase(mutes: MuteLists, title: string, snippet: string): boolean {
  if (mutes.phrases.length === 0) return false;
  const text = `${title} ${snippet}`.toLowerCase();
  return mutes.phrases.some((p) => text.includes(p.phrase));
}

export function useMutes(category: string) {
  const { storage, isReady, revalidationKey } = useSyncContext();
  const [loaded, setLoaded] = useState<{ category: string; mutes: MuteLists } | null>(null);
  const current = useRef(loaded);
  current.current = loaded;

  useEffect(() => {
    if (!isReady) return;
    let live = true;
    storage.get<MuteLists>(getMutesKey(category)).then((stored) => {
      // A failed read (null) keeps what is known rather than erasing the lists.
      if (!live) return;
      if (stored === null && current.current?.category === category) return;
      setLoaded({ category, mutes: { sources: stored?.sources ?? [], phrases: stored?.phrases ?? [] } });
    });
    return () => {
      live = false;
    };
  }, [category, storage, isReady, revalidationKey]);

  const save = useCallback(
    async (change: (mutes: MuteLists) => MuteLists) => {
      const base = current.current;
      if (base?.category !== category) return;
      current.current = { category, mutes: change(base.mutes) };
      setLoaded(current.current);
      await storage.set(getMutesKey(category), current.current.mutes);
    },
    [category, storage],
  );

  const isCurrent = loaded?.category === category;
  const mutes = isCurrent ? loaded.mutes : EMPTY;
  const mutedNames = useMemo(() => new Set(mutes.sources.map((s) => s.sourceName)), [mutes]);

  return {
    mutes,
    isCurrent,
    isLoaded: loaded !== null,
    muteSource: useCallback(
      (name: string) =>
        save((m) => ({
          ...m,
          sources: [...m.sources, { id: newRecordId(), sourceName: name, category, mutedAt: new Date().toISOString() }],
        })),
      [category, save],
    ),
    unmuteSource: useCallback((id: string) => save((m) => ({ ...m, sources: m.sources.filter((s) => s.id !== id) })), [save]),
    unmutePhrase: useCallback((id: string) => save((m) => ({ ...m, phrases: m.phrases.filter((p) => p.id !== id) })), [save]),
    isSourceMuted: useCallback((name: string) => mutedNames.has(name), [mutedNames]),
    matchesMutedPhrase: useCallback((title: string, snippet: string) => matchesPhrase(mutes, title, snippet), [mutes]),
  };
}
