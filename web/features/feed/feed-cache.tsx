"use client";
// The page's in-memory cache of loaded category pages, shared by the loader
// and the start-up preload. It lives as long as the page and is never stored.
import { createContext, useContext, useMemo, useRef, type ReactNode } from "react";
import type { FeedItem, FeedStats, PaginationInfo } from "@/lib/bridge/types";
import { dedupeById, mergeItemsById } from "./items";

export const DEFAULT_STALE_TIME_MS = 15 * 60 * 1000;

export interface FeedCacheEntry {
  items: FeedItem[];
  sources: string[];
  stats: FeedStats | null;
  pagination: PaginationInfo | null;
  /** Local time in ms when page 0 was stored; staleness counts from it. */
  fetchedAt: number;
  /** The reply's own fetchedAt, shown as "Last updated". */
  apiFetchedAt: string | null;
  /** The sources the page was asked for (`narrowingKey`); "" for the whole category. */
  narrowing: string;
  /** The anchor later pages of this page 0 repeat; null when none was fixed. */
  anchorTime: string | null;
}

export interface FeedCacheData {
  items: FeedItem[];
  sources: string[];
  stats: FeedStats | null;
  pagination: PaginationInfo | null;
  fetchedAt: string | null;
  narrowing?: string;
  anchorTime?: string | null;
}

export interface FeedCache {
  getCachedData(category: string): FeedCacheEntry | null;
  isStale(category: string): boolean;
  setCachedData(category: string, data: FeedCacheData): void;
  appendToCache(category: string, items: FeedItem[], pagination: PaginationInfo): void;
  invalidate(category: string): void;
}

export function createFeedCache(staleTime = DEFAULT_STALE_TIME_MS, now: () => number = Date.now): FeedCache {
  const entries = new Map<string, FeedCacheEntry>();
  return {
    getCachedData: (category) => entries.get(category) ?? null,
    isStale(category) {
      const entry = entries.get(category);
      return !entry || now() - entry.fetchedAt > staleTime;
    },
    setCachedData(category, data) {
      entries.set(category, {
        items: dedupeById(data.items),
        sources: data.sources,
        stats: data.stats,
        pagination: data.pagination,
        fetchedAt: now(),
        apiFetchedAt: data.fetchedAt,
        narrowing: data.narrowing ?? "",
        anchorTime: data.anchorTime ?? null,
      });
    },
    appendToCache(category, items, pagination) {
      const entry = entries.get(category);
      if (!entry) return;
      entries.set(category, { ...entry, items: mergeItemsById(entry.items, items), pagination });
    },
    invalidate: (category) => void entries.delete(category),
  };
}

const FeedCacheContext = createContext<FeedCache | null>(null);

export function FeedCacheProvider({
  children,
  staleTime = DEFAULT_STALE_TIME_MS,
}: {
  children: ReactNode;
  staleTime?: number;
}) {
  const cache = useRef<FeedCache | null>(null);
  cache.current ??= createFeedCache(staleTime);
  const value = useMemo(() => cache.current!, []);
  return <FeedCacheContext.Provider value={value}>{children}</FeedCacheContext.Provider>;
}

export function useSharedFeedCache(): FeedCache {
  const cache = useContext(FeedCacheContext);
  if (!cache) throw new Error("useSharedFeedCache must be used within FeedCacheProvider");
  return cache;
}
