"use client";
// Which built-in sources a category shows. The state carries the category it
// was loaded for: until the current category's filter has arrived, nothing
// acts on it, so one category's filter is never written under another's key;
// after a failed read it takes no writes until a read succeeds.
import { useCallback } from "react";
import { getSourceFiltersKey } from "@/lib/storage/keys";
import type { SourceFilterState } from "@/lib/storage/records";
import { useStoredKey } from "@/lib/storage/use-stored-value";
import { useSyncContext } from "@/features/sync/sync-context";

const ALL: SourceFilterState = { mode: "all" };

const names = (list: unknown[]) => list.filter((n): n is string => typeof n === "string");

export function readSourceFilter(stored: unknown): SourceFilterState {
  if (Array.isArray(stored)) return stored.length === 0 ? ALL : { mode: "some", sources: names(stored) };
  if (stored && typeof stored === "object") {
    const value = stored as { mode?: unknown; sources?: unknown };
    if (value.mode === "all" || value.mode === "none") return { mode: value.mode };
    if (value.mode === "some" && Array.isArray(value.sources)) return { mode: "some", sources: names(value.sources) };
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
  const stored = useStoredKey<SourceFilterState>({
    storage,
    key: getSourceFiltersKey(category),
    enabled: isReady,
    reloadKey: revalidationKey,
    initial: ALL,
    parse: readSourceFilter,
    onLoadError: (error) => console.error("[useSourceFilters] Failed to load the source filter:", error),
  });
  const { save, current, isCurrent, writable } = stored;
  const state = stored.value;

  return {
    state,
    /** Whether `state` belongs to the category asked for. */
    isCurrent,
    isLoaded: stored.loadEnded,
    writable,
    getSelectedSources: useCallback((all: string[]) => selectedSources(state, all), [state]),
    toggleSource: useCallback(
      (name: string, all: string[]) => save(toggledSourceFilter(current(), name, all)),
      [current, save],
    ),
    pruneToAvailable: useCallback(
      (available: string[]) => {
        if (!isCurrent) return Promise.resolve(false);
        const next = prunedSourceFilter(current(), available);
        return next ? save(next) : Promise.resolve(true);
      },
      [isCurrent, current, save],
    ),
  };
}
