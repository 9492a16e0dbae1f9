"use client";
import { useCallback } from "react";
import { STORAGE_KEYS, localStorageAdapter } from "@/lib/storage/keys";
import { useStoredKey } from "@/lib/storage/use-stored-value";
import {
  DEFAULT_SIDEBAR_LAYOUT,
  SIDEBAR_MAX_WIDTH,
  SIDEBAR_MIN_WIDTH,
  clampWidth,
  type SidebarLayout,
} from "../types";

function readLayout(stored: unknown): SidebarLayout {
  const value = (stored && typeof stored === "object" ? stored : {}) as Partial<SidebarLayout>;
  const pinned = typeof value.pinned === "boolean" ? value.pinned : DEFAULT_SIDEBAR_LAYOUT.pinned;
  const width = typeof value.widthPx === "number" && Number.isFinite(value.widthPx) ? value.widthPx : DEFAULT_SIDEBAR_LAYOUT.widthPx;
  return { pinned, widthPx: clampWidth(width) };
}

export function useSidebarLayout() {
  const stored = useStoredKey<SidebarLayout>({
    storage: localStorageAdapter,
    key: STORAGE_KEYS.SIDEBAR_LAYOUT,
    enabled: true,
    initial: DEFAULT_SIDEBAR_LAYOUT,
    parse: readLayout,
  });
  const { save, current } = stored;
  const layout = stored.value;

  // State first; the write is not awaited and its failure is not reported.
  const update = useCallback((next: SidebarLayout) => void save(next), [save]);

  const setWidthPx = useCallback((px: number) => update({ ...current(), widthPx: clampWidth(px) }), [update, current]);
  const setPinned = useCallback((pinned: boolean) => update({ ...current(), pinned }), [update, current]);
  const togglePinned = useCallback(() => update({ ...current(), pinned: !current().pinned }), [update, current]);

  return {
    isLoaded: stored.loadEnded,
    isPinned: layout.pinned,
    widthPx: layout.widthPx,
    setWidthPx,
    togglePinned,
    setPinned,
    minWidth: SIDEBAR_MIN_WIDTH,
    maxWidth: SIDEBAR_MAX_WIDTH,
  };
}
