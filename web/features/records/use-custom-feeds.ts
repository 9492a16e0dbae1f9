"use client";
// The user's custom feeds. The working copy keeps feeds removed while the
// page runs, so a new feed's position counts them too.
import { useCallback, useMemo } from "react";
import { STORAGE_KEYS } from "@/lib/storage/keys";
import type { CustomFeed } from "@/lib/storage/records";
import { useStoredKey } from "@/lib/storage/use-stored-value";
import { useSyncContext } from "@/features/sync/sync-context";
import { newRecordId } from "./ids";
import { isLive, nextPosition, nowIso, optionalNumber, recordsOf, sortByPosition, text } from "./records";

export type AddFeedResult = { success: true } | { success: false; error?: string };

export function shownCustomFeeds(list: CustomFeed[]): CustomFeed[] {
  return sortByPosition(list.filter(isLive));
}

export function readCustomFeeds(stored: unknown): CustomFeed[] {
  return recordsOf(stored).map(
    (f) => ({ ...f, id: text(f.id), name: text(f.name), url: text(f.url), position: optionalNumber(f.position) }) as CustomFeed,
  );
}

/** A feed's name from its address: the host without a leading "www.", cut at its first dot. */
export function nameFromUrl(url: string): string {
  try {
    const host = new URL(url).hostname.replace(/^www\./, "");
    return host.split(".")[0];
  } catch {
    return "Custom Feed";
  }
}

/** Why an address cannot be added as a feed, or null when it can. */
export function feedUrlError(url: string): string | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return "Invalid URL";
  }
  // Feeds are fetched over the web only; a file: or javascript: address is refused.
  if (parsed.protocol !== "http:" && parsed.protocol !== "https:") return "Only http and https feeds can be added";
  return null;
}

const NONE: CustomFeed[] = [];

export function useCustomFeeds() {
  const { storage, isReady, revalidationKey } = useSyncContext();
  const stored = useStoredKey<CustomFeed[]>({
    storage,
    key: STORAGE_KEYS.CUSTOM_FEEDS,
    enabled: isReady,
    reloadKey: revalidationKey,
    initial: NONE,
    parse: readCustomFeeds,
    nullIsFailure: true,
    onLoadError: (error) => console.error("[useCustomFeeds] Failed to load custom feeds:", error),
  });
  const { save, current } = stored;

  const addFeed = useCallback(
    async (url: string, displayName: string): Promise<AddFeedResult> => {
      const list = current();
      const problem = feedUrlError(url);
      if (problem) return { success: false, error: problem };
      if (list.some((f) => isLive(f) && f.url === url)) return { success: false, error: "Feed already added" };
      const feed: CustomFeed = {
        id: newRecordId(),
        name: displayName !== "" ? displayName : nameFromUrl(url),
        url,
        category: "music",
        position: nextPosition(list),
        addedAt: nowIso(),
      };
      return (await save([...list, feed])) ? { success: true } : { success: false };
    },
    [current, save],
  );

  const updateFeed = useCallback(
    (id: string, changes: Partial<CustomFeed>) => save(current().map((f) => (f.id === id ? { ...f, ...changes } : f))),
    [current, save],
  );

  const removeFeed = useCallback(
    (id: string) => {
      const deletedAt = nowIso();
      return save(current().map((f) => (f.id === id ? { ...f, deletedAt } : f)));
    },
    [current, save],
  );

  const reorderFeeds = useCallback(
    (ids: string[]) =>
      save(
        current().map((f) => {
          const k = ids.indexOf(f.id);
          return k < 0 ? f : { ...f, position: k };
        }),
      ),
    [current, save],
  );

  const customFeeds = useMemo(() => shownCustomFeeds(stored.value), [stored.value]);
  return { customFeeds, isLoaded: stored.loadEnded, addFeed, updateFeed, removeFeed, reorderFeeds };
}
