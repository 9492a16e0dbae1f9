"use client";
// Which built-in sources a category shows. The state carries the category it
// was loaded for: until the current category's filter has arrived, nothing
// acts on it, so one category's filter is never written under another's key.
import { useCallback, useEffect, useRef, useState } from "react";
import { getSourceFiltersKey } from "@/lib/storage/keys";
import type { SourceFilterState } from "@/lib/storage/records";
import { useSyncContext } from "@/features/sync/sync-context";

const ALL: SourceFilterState = { mode: "all" };

export function readSourceFilter(stored: unknown): SourceFilterState {
  if (Array.isArray(stored)) return stored.length === 0 ? ALL : { mode: "some", sources: stored as string[] };
  if (stored && typeof stored === "object") {
    const value = stored as { mode?: unknown; sources?: unknown };
    if (value.mode === "all" || value.mode === "none") return { mode: value.mode };
    if (value.mode === "some" && Array.isArray(value.sources)) return { mode: "some", sources: value.sources as string[] };
  }
  return ALL;
}

export function selectedSources(state: SourceFilterState, allNames: string[]): string[] {
  if (state.mode === "all") return allNames.slice();
  if (state.mode === "none") return [];
  return state.sources;
}

export function toggledSourceFilter(state: SourceFilterState, name: string, allNames: string[]): SourceFilterState {
  const current = selectedSources(state, allNames);
  const next = current.includes(name) ? current.filter((n) => n !== name) : [...current, name];
  if (next.length === 0) return { mode: "none" };
  if (next.length === allNames.length) return ALL;
  return { mode: "some", sources: next };
}

/** The filter without names that are not available; null when nothing was dropped. */
export function prunedSourceFilter(state: SourceFilterState, available: string[]): SourceFilterState | null {
  if (state.mode !== "some") return null;
  const kept = state.sources.filter((n) => available.includes(n));
  if (kept.length === state.sources.length) return null;
  if (kept.length === 0) return { mode: "none" };
  if (kept.length === available.length) return ALL;
  return { mode: "some", sources: kept };
}

export function useSourceFilters(category: string) {
  const { storage, isReady, revalidationKey } = useSyncContext();
  const [loaded, setLoaded] = useState<{ category: string; state: SourceFilterState } | null>(null);
  const current = useRef(loaded);
  current.current = loaded;

  useEffect(() => {
    if (!isReady) return;
    let live = true;
    storage.get(getSourceFiltersKey(category)).then((stored) => {
      if (live) setLoaded({ category, state: readSourceFilter(stored) });
    });
    return () => {
      live = false;
    };
  }, [category, storage, isReady, revalidationKey]);

  const save = useCallback(
    async (state: SourceFilterState) => {
      if (current.current?.category !== category) return;
      current.current = { category, state };
      setLoaded(current.current);
      await storage.set(getSourceFiltersKey(category), state);
    },
    [category, storage],
  );

  const isCurrent = loaded?.category === category;
  const state = isCurrent ? loaded.state : ALL;
  return {
    state,
    /** Whether `state` belongs to the category asked for. */
    isCurrent,
    isLoaded: loaded !== null,
    getSelectedSources: useCallback((all: string[]) => selectedSources(state, all), [state]),
    toggleSource: useCallback(
      (name: string, all: string[]) => {
        const base = current.current;
        if (base?.category === category) void save(toggledSourceFilter(base.state, name, all));
      },
      [category, save],
    ),
    pruneToAvailable: useCallback(
      (available: string[]) => {
        const base = current.current;
        if (base?.category !== category) return;
        const next = prunedSourceFilter(base.state, available);
        if (next) void save(next);
      },
      [category, save],
    ),
  };
}
