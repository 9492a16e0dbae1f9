"use client";
import { useCallback, useEffect, useState } from "react";
import { STORAGE_KEYS, localStorageAdapter } from "@/lib/storage/keys";
import { DEFAULT_NAVIGATION, type NavigationState } from "../types";

/** Where the user is; kept in browser local storage whatever the sync state. */
export function useNavigation() {
  const [navigation, setNavigation] = useState<NavigationState>(DEFAULT_NAVIGATION);
  const [isLoaded, setLoaded] = useState(false);

  useEffect(() => {
    let live = true;
    localStorageAdapter.get<NavigationState>(STORAGE_KEYS.NAVIGATION).then((stored) => {
      if (!live) return;
      if (stored) setNavigation(stored);
      setLoaded(true);
    });
    return () => {
      live = false;
    };
  }, []);

  // The state moves only once the write has succeeded.
  const go = useCallback(async (next: NavigationState) => {
    try {
      await localStorageAdapter.set(STORAGE_KEYS.NAVIGATION, next);
      setNavigation(next);
    } catch (error) {
      console.error("[useNavigation] Failed to store navigation:", error);
    }
  }, []);

  const navigateToCategory = useCallback((categoryId: string) => go({ view: "category", categoryId }), [go]);
  const navigateToCollection = useCallback((collectionId: string) => go({ view: "collection", collectionId }), [go]);
  const navigateToCustomFeed = useCallback((customFeedId: string) => go({ view: "custom-feed", customFeedId }), [go]);

  return { navigation, isLoaded, navigateToCategory, navigateToCollection, navigateToCustomFeed };
}
