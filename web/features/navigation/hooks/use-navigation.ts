"use client";
import { useCallback } from "react";
import { STORAGE_KEYS, localStorageAdapter } from "@/lib/storage/keys";
import { useStoredKey } from "@/lib/storage/use-stored-value";
import { DEFAULT_NAVIGATION, type NavigationState } from "../types";

/** Where the user is; kept in browser local storage whatever the sync state. */
export function useNavigation() {
  const stored = useStoredKey<NavigationState>({
    storage: localStorageAdapter,
    key: STORAGE_KEYS.NAVIGATION,
    enabled: true,
    initial: DEFAULT_NAVIGATION,
    // A stored value is used as it is.
    parse: (value) => (value ?? DEFAULT_NAVIGATION) as NavigationState,
  });
  const { save } = stored;

  // The state moves only once the write has succeeded.
  const go = useCallback(
    async (next: NavigationState) => {
      if (!(await save(next, { afterWrite: true }))) console.error("[useNavigation] Failed to store navigation:", next.view);
    },
    [save],
  );

  const navigateToCategory = useCallback((categoryId: string) => go({ view: "category", categoryId }), [go]);
  const navigateToCollection = useCallback((collectionId: string) => go({ view: "collection", collectionId }), [go]);
  const navigateToCustomFeed = useCallback((customFeedId: string) => go({ view: "custom-feed", customFeedId }), [go]);

  return { navigation: stored.value, isLoaded: stored.loadEnded, navigateToCategory, navigateToCollection, navigateToCustomFeed };
}
