"use client";
// Loads one category's feed page by page. Page 0 fixes an anchor time from
// its answer (answerAnchor) that every later page repeats, so items published
// meanwhile are only counted (pendingCount) instead of shifting the pages
// already shown.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { FeedItem, FeedStats, PaginationInfo } from "@/lib/bridge/types";
import type { SourceFilterState } from "@/lib/storage/records";
import type { ViewMode } from "@/features/navigation/types";
import { useSharedFeedCache } from "../feed-cache";
import {
  answerAnchor,
  dedupeById,
  extendShownItems,
  filterKey,
  mergeItemsById,
  narrowingKey,
  noSourceAnswered,
  requestedSources,
  type ShownItems,
} from "../items";
import { requestCategoryFeed } from "../requests";

export const STALE_POLL_MS = 60_000;
export const LOAD_MORE_ROOT_MARGIN = "400px 0px 400px 0px";
const FAILED = "Failed to fetch feed";

export interface FeedPagesState {
  rawItems: FeedItem[];
  sources: string[];
  stats: FeedStats | null;
  pagination: PaginationInfo | null;
  fetchedAt: string | null;
  pendingCount: number;
  loading: boolean;
  loadingMore: boolean;
  isBackgroundRefreshing: boolean;
  error: string | null;
  anchorTime: string | null;
}

const INITIAL: FeedPagesState = {
  rawItems: [],
  sources: [],
  stats: null,
  pagination: null,
  fetchedAt: null,
  pendingCount: 0,
  loading: true,
  loadingMore: false,
  isBackgroundRefreshing: false,
  error: null,
  anchorTime: null,
};

export interface UseFeedPagesOptions {
  category: string;
  sourceFilterState: SourceFilterState;
  viewMode: ViewMode;
  isSourceMuted(name: string): boolean;
  matchesMutedPhrase(title: string, snippet: string): boolean;
  enabled: boolean;
}

export function pageLimit(viewMode: ViewMode): number {
  return viewMode === "titleOnly" ? 50 : 20;
}

export function useFeedPages(options: UseFeedPagesOptions) {
  const { category, sourceFilterState, viewMode, isSourceMuted, matchesMutedPhrase, enabled } = options;
  const cache = useSharedFeedCache();
  const [state, setState] = useState<FeedPagesState>(INITIAL);
  const live = useRef(state);
  const patch = useCallback((changes: Partial<FeedPagesState>) => {
    live.current = { ...live.current, ...changes };
    setState(live.current);
  }, []);

  // The latest options, read by loads that started under older ones.
  const opts = useRef(options);
  opts.current = options;
  // Bumped by every page-0 load and category change: replies of an older
  // generation no longer own the list shown.
  const generation = useRef(0);
  // The latest quiet reload: only its end lowers "Checking for updates...".
  const quietLoad = useRef(0);

  const loadPage = useCallback(
    async (offset = 0, append = false, force = false, quiet = false) => {
      const { enabled, category, sourceFilterState, viewMode } = opts.current;
      if (!enabled) return;
      if (sourceFilterState.mode === "none") {
        generation.current += 1;
        patch({
          rawItems: [],
          sources: [],
          stats: null,
          pagination: null,
          anchorTime: null,
          pendingCount: 0,
          loading: false,
        });
        return;
      }
      const firstPage = offset === 0 && !append;
      const narrowing = narrowingKey(requestedSources(sourceFilterState));
      if (firstPage && !force) {
        // A cached page 0 is this list's only when asked for the same sources
        // and, once this category has an anchor, under that anchor: the
        // start-up preload asks for the whole category, and may answer after
        // the loader fixed its own anchor.
        const cached = cache.isStale(category) ? null : cache.getCachedData(category);
        const anchorNow = live.current.anchorTime;
        const entry =
          cached && cached.narrowing === narrowing && (anchorNow === null || cached.anchorTime === anchorNow)
            ? cached
            : null;
        if (entry) {
          generation.current += 1;
          patch({
            anchorTime: entry.anchorTime,
            rawItems: dedupeById(entry.items),
            sources: entry.sources,
            stats: entry.stats,
            pagination: entry.pagination,
            fetchedAt: entry.apiFetchedAt ?? null,
            error: null,
            loading: false,
            loadingMore: false,
          });
          return;
        }
      }

      if (firstPage) generation.current += 1;
      const gen = generation.current;
      const quietTurn = quiet ? ++quietLoad.current : 0;
      if (append) patch({ loadingMore: true, error: null });
      else if (!quiet) patch({ loading: true, rawItems: [], error: null });

      // A page 0 without an anchor to repeat asks without one and fixes the
      // anchor from its answer (answerAnchor).
      let anchor = live.current.anchorTime ?? undefined;
      let fixesAnchor = false;
      if (firstPage && force) {
        patch({ anchorTime: null, pendingCount: 0 });
        anchor = undefined;
      } else if (firstPage) {
        fixesAnchor = anchor === undefined;
      }

      const owns = () => gen === generation.current && opts.current.category === category;
      try {
        const reply = await requestCategoryFeed(
          category,
          pageLimit(viewMode),
          offset,
          requestedSources(sourceFilterState),
          anchor,
        );
        // The command answers success even when every source failed: a
        // page 0 from none of the sources asked for is a failure, not an
        // empty category, so it shows an error and is not cached.
        const noneAnswered =
          !append && !!reply.data && noSourceAnswered(category, requestedSources(sourceFilterState), reply.data);
        const data = reply.success && !noneAnswered ? reply.data : null;
        if (data) {
          if (fixesAnchor) anchor = answerAnchor(data);
          // A page asked for under a filter that has since changed is not the category's page.
          const sameFilter = filterKey(opts.current.sourceFilterState) === filterKey(sourceFilterState);
          if (!append && data.pagination && sameFilter) {
            cache.setCachedData(category, {
              items: data.items,
              sources: data.sources,
              stats: data.stats,
              pagination: data.pagination,
              fetchedAt: data.fetchedAt,
              narrowing,
              anchorTime: anchor ?? null,
            });
          }
          if (!owns()) return;
          if (append) {
            // Only onto the page 0 this page continues.
            const entry = cache.getCachedData(category);
            if (data.pagination && entry?.narrowing === narrowing && entry.anchorTime === (anchor ?? null))
              cache.appendToCache(category, data.items, data.pagination);
            patch({ rawItems: mergeItemsById(live.current.rawItems, data.items) });
          } else {
            if (fixesAnchor) patch({ anchorTime: anchor });
            patch({
              rawItems: dedupeById(data.items),
              sources: data.sources,
              stats: data.stats,
              fetchedAt: data.fetchedAt,
              // A quiet reload that succeeds ends an earlier failure too.
              ...(quiet ? { error: null } : {}),
            });
          }
          patch({ pagination: data.pagination ?? null, pendingCount: data.pendingCount ?? 0 });
        } else if (owns() && !quiet) {
          patch({ error: (!noneAnswered && reply.error) || FAILED });
        }
      } catch {
        if (owns() && !quiet) patch({ error: FAILED });
      } finally {
        if (owns()) patch({ loading: false, loadingMore: false });
        // Lowered also when a newer load took the list over from this one.
        if (quiet && quietTurn === quietLoad.current) patch({ isBackgroundRefreshing: false });
      }
    },
    [cache, patch],
  );

  // What starts page 0: enabling, a category or view change, and a filter
  // state that was replaced; a new filter key forces it past the cache.
  const seen = useRef<{ category: string | null; key: string | null }>({ category: null, key: null });
  useEffect(() => {
    if (!enabled) return;
    const key = filterKey(sourceFilterState);
    if (seen.current.category !== category) {
      seen.current = { category, key };
      generation.current += 1;
      patch({ anchorTime: null, pendingCount: 0, loadingMore: false, isBackgroundRefreshing: false });
      void loadPage(0);
    } else if (seen.current.key !== key) {
      seen.current.key = key;
      cache.invalidate(category);
      void loadPage(0, false, true);
    } else {
      void loadPage(0);
    }
  }, [enabled, category, viewMode, sourceFilterState, cache, loadPage, patch]);

  // The quiet staleness poll, which also retries a category whose load
  // failed: its entry is missing, or another load (the start-up preload)
  // stored one that this list does not show.
  useEffect(() => {
    if (!enabled) return;
    const timer = setInterval(() => {
      const { error, rawItems } = live.current;
      const failed = error !== null && rawItems.length === 0;
      if (!failed && !cache.isStale(opts.current.category)) return;
      patch({ isBackgroundRefreshing: true });
      void loadPage(0, false, true, true);
    }, STALE_POLL_MS);
    return () => clearInterval(timer);
  }, [enabled, category, cache, loadPage, patch]);

  const refresh = useCallback(() => loadPage(0, false, true), [loadPage]);

  const loadMore = useCallback(() => {
    const { pagination, loading, loadingMore, error } = live.current;
    if (!pagination?.hasMore || loading || loadingMore || error) return;
    void loadPage(pagination.offset + pagination.limit, true);
  }, [loadPage]);

  // Infinite scroll. The main column is the scroller, so it is the root: a
  // viewport root would clip the look-ahead margin to the column's edge.
  const mainRef = useRef<HTMLElement | null>(null);
  const loadMoreSentinelRef = useRef<HTMLElement | null>(null);
  const [sentinel, setSentinel] = useState<HTMLElement | null>(null);
  const setSentinelRef = useCallback((element: HTMLElement | null) => {
    loadMoreSentinelRef.current = element;
    setSentinel(element);
  }, []);
  const canLoadMore = Boolean(
    enabled && state.pagination?.hasMore && !state.loading && !state.loadingMore && !state.error,
  );
  useEffect(() => {
    if (!sentinel || !canLoadMore || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) loadMore();
      },
      { root: mainRef.current, rootMargin: LOAD_MORE_ROOT_MARGIN, threshold: 0 },
    );
    observer.observe(sentinel);
    return () => observer.disconnect();
  }, [sentinel, canLoadMore, state.pagination, loadMore]);

  const shownRef = useRef<ShownItems | null>(null);
  const shown = useMemo(
    () => extendShownItems(shownRef.current, state.rawItems, sourceFilterState, { isSourceMuted, matchesMutedPhrase }),
    [state.rawItems, sourceFilterState, isSourceMuted, matchesMutedPhrase],
  );
  shownRef.current = shown;
  const items = shown.shown;

  return { ...state, items, refresh, loadMore, mainRef, loadMoreSentinelRef, setSentinelRef };
}
