"use client";
import { useCallback, useEffect, useRef, useState } from "react";
import { STORAGE_KEYS, localStorageAdapter } from "@/lib/storage/keys";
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
  const [layout, setLayout] = useState<SidebarLayout>(DEFAULT_SIDEBAR_LAYOUT);
  const [isLoaded, setLoaded] = useState(false);
  const current = useRef(layout);

  useEffect(() => {
    let live = true;
    localStorageAdapter.get(STORAGE_KEYS.SIDEBAR_LAYOUT).then((stored) => {
      if (!live) return;
      current.current = readLayout(stored);
      setLayout(current.current);
      setLoaded(true);
    });
    return () => {
      live = false;
    };
  }, []);

  // State first; the write is not awaited and its failure is not reported.
  const update = useCallback((next: SidebarLayout) => {
    current.current = next;
    setLayout(next);
    localStorageAdapter.set(STORAGE_KEYS.SIDEBAR_LAYOUT, next).catch(() => {});
  }, []);

  const setWidthPx = useCallback((px: number) => update({ ...current.current, widthPx: clampWidth(px) }), [update]);
  const setPinned = useCallback((pinned: boolean) => update({ ...current.current, pinned }), [update]);
  const togglePinned = useCallback(() => update({ ...current.current, pinned: !current.current.pinned }), [update]);

  return {
    isLoaded,
    isPinned: layout.pinned,
    widthPx: layout.widthPx,
    setWidthPx,
    togglePinned,
    setPinned,
    minWidth: SIDEBAR_MIN_WIDTH,
    maxWidth: SIDEBAR_MAX_WIDTH,
  };
}
