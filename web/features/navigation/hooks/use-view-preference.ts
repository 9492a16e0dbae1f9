"use client";
import { useCallback } from "react";
import { STORAGE_KEYS, localStorageAdapter } from "@/lib/storage/keys";
import { readKey, useStoredValue } from "@/lib/storage/use-stored-value";
import type { ViewMode } from "../types";

const KEY = STORAGE_KEYS.VIEW_PREFERENCE;

export function useViewPreference() {
  const stored = useStoredValue<ViewMode>({
    storage: localStorageAdapter,
    scope: KEY,
    enabled: true,
    initial: "magazine",
    load: async (storage) => {
      const answer = await readKey<unknown>(storage, KEY, false);
      if (!answer.ok) return { ok: false };
      if (answer.value === "magazine" || answer.value === "titleOnly") return { ok: true, value: answer.value };
      // The older name of the magazine view.
      if (answer.value === "cards") await storage.set(KEY, "magazine").catch(() => {});
      return { ok: true, value: "magazine" };
    },
  });
  const { save } = stored;

  // State first; the write is not awaited and its failure is not reported.
  const setView = useCallback((mode: ViewMode) => void save(mode, (storage) => storage.set(KEY, mode)), [save]);

  return { isLoaded: stored.loadEnded, viewMode: stored.value, setView };
}
