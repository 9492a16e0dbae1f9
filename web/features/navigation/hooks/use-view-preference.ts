"use client";
import { useCallback, useEffect, useState } from "react";
import { STORAGE_KEYS, localStorageAdapter } from "@/lib/storage/keys";
import type { ViewMode } from "../types";

export function useViewPreference() {
  const [viewMode, setViewMode] = useState<ViewMode>("magazine");
  const [isLoaded, setLoaded] = useState(false);

  useEffect(() => {
    let live = true;
    localStorageAdapter.get<string>(STORAGE_KEYS.VIEW_PREFERENCE).then((stored) => {
      if (!live) return;
      if (stored === "magazine" || stored === "titleOnly") setViewMode(stored);
      else if (stored === "cards") {
        // The older name of the magazine view.
        localStorageAdapter.set(STORAGE_KEYS.VIEW_PREFERENCE, "magazine").catch(() => {});
      }
      setLoaded(true);
    });
    return () => {
      live = false;
    };
  }, []);

  const setView = useCallback((mode: ViewMode) => {
    setViewMode(mode);
    localStorageAdapter.set(STORAGE_KEYS.VIEW_PREFERENCE, mode).catch(() => {});
  }, []);

  return { isLoaded, viewMode, setView };
}
