import { act, configure, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { FeedResponse } from "@/lib/bridge/types";
import type { SourceFilterState } from "@/lib/storage/records";
import { feedItem } from "@/test/feed-items";
import { runStartupPrefetch } from "@/features/startup/prefetch";
import { FeedCacheProvider, useSharedFeedCache } from "../feed-cache";
import { requestCategoryFeed } from "../requests";
import { STALE_POLL_MS, useFeedPages, type UseFeedPagesOptions } from "./use-feed-pages";

// Rendering is slow on a loaded machine; no case here waits on time.
vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 10_000 });

vi.mock("../requests", () => ({ requestCategoryFeed: vi.fn(), requestCustomFeed: vi.fn() }));
const request = vi.mocked(requestCategoryFeed);

type Call = { category: string; limit: number; offset: number; sources?: string[]; anchor?: string };
let calls: Call[];
let pending: { resolve(r: FeedResponse): void; call: Call }[];

const ANSWERED_AT = "2026-01-01T10:00:00Z";

/** A page of the category: 60 items in all, ids "<category>-<n>". */
function reply(
  call: Call,
  over: Partial<{ pendingCount: number; total: number; fetchedAt: string }> = {},
): FeedResponse {
  const total = over.total ?? 60;
  const items = Array.from({ length: Math.max(0, Math.min(call.limit, total - call.offset)) }, (_, i) =>
    feedItem(`${call.category}-${call.offset + i}`),
  );
  return {
    success: true,
    error: null,
    data: {
      category: call.category,
      items,
      sources: ["Pitchfork"],
      fetchedAt: over.fetchedAt ?? ANSWERED_AT,
      stats: { totalItems: items.length, totalGroups: items.length, sources: 1 },
      pagination: { offset: call.offset, limit: call.limit, hasMore: call.offset + call.limit < total, total },
      pendingCount: over.pendingCount ?? 0,
    },
  };
}

function answerAll() {
  for (const p of pending.splice(0)) p.resolve(reply(p.call));
}

const wrapper = ({ children }: { children: ReactNode }) => <FeedCacheProvider>{children}</FeedCacheProvider>;
const ALL: SourceFilterState = { mode: "all" };

function setup(initial: Partial<UseFeedPagesOptions> = {}) {
  const base: UseFeedPagesOptions = {
    category: "music",
    sourceFilterState: ALL,
    viewMode: "magazine",
    isSourceMuted: () => false,
    matchesMutedPhrase: () => false,
    enabled: true,
    ...initial,
  };
  return renderHook((props: UseFeedPagesOptions) => useFeedPages(props), { wrapper, initialProps: base });
}

beforeEach(() => {
  calls = [];
  pending = [];
  request.mockReset();
  request.mockImplementation((category, limit = 20, offset = 0, sources, anchor) => {
    const call = { category, limit, offset, sources, anchor };
    calls.push(call);
    return new Promise((resolve) => pending.push({ resolve, call }));
  });
});

describe("category loading", () => {
  it("fixes the anchor at the answer of the first page 0 and repeats it on later pages", async () => {
    const { result } = setup();
    await waitFor(() => expect(calls).toHaveLength(1));
    expect(calls[0].anchor).toBeUndefined();
    await act(async () => answerAll());
    expect(result.current.items).toHaveLength(20);
    expect(result.current.anchorTime).toBe(ANSWERED_AT);
    const anchor = ANSWERED_AT;

    act(() => result.current.loadMore());
    act(() => result.current.loadMore()); // refused while a page is on its way
    expect(calls).toHaveLength(2);
    await act(async () => pending.shift()!.resolve(reply(calls[1], { pendingCount: 3 })));
    expect(calls[1]).toMatchObject({ offset: 20, anchor });
    expect(result.current.items).toHaveLength(40);
    expect(result.current.pendingCount).toBe(3);

    // The pill's refresh: page 0 without anchor, and none on the pages after it.
    act(() => void result.current.refresh());
    expect(result.current.pendingCount).toBe(0);
    await act(async () => answerAll());
    act(() => result.current.loadMore());
    await act(async () => answerAll());
    expect(calls.slice(2).map((c) => [c.offset, c.anchor])).toEqual([
      [0, undefined],
      [20, undefined],
    ]);
  });

  it("shows what its first page fetched, however late the sources stamped it", async () => {
    // A core that answers a second after it was asked, with items stamped at
    // that moment (published while the sources were read, or undated), and
    // holds back those later than the anchor, as fetch_feeds does.
    request.mockImplementation(async (category, limit = 20, offset = 0, _sources, anchor) => {
      const call = { category, limit, offset, anchor };
      calls.push(call);
      const answeredAt = new Date(Date.now() + 1000).toISOString();
      const page = reply(call, { fetchedAt: answeredAt });
      const stamped = page.data!.items.map((i) => ({ ...i, pubDate: answeredAt }));
      const held = anchor !== undefined && answeredAt > anchor;
      page.data!.items = held ? [] : stamped;
      page.data!.pendingCount = held ? stamped.length : 0;
      return page;
    });
    const { result } = setup();
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(result.current.items).toHaveLength(20);
    expect(result.current.pendingCount).toBe(0);
    // Later pages repeat an anchor under which those items are not new.
    act(() => result.current.loadMore());
    expect(calls[1].anchor! >= result.current.items[0].pubDate).toBe(true);
  });

  it("serves a fresh category from the cache and fixes a new anchor elsewhere", async () => {
    const { result, rerender } = setup();
    await waitFor(() => expect(calls).toHaveLength(1));
    await act(async () => answerAll());
    act(() => result.current.loadMore());
    await act(async () => answerAll());

    const props = (category: string) => ({
      category,
      sourceFilterState: ALL,
      viewMode: "magazine" as const,
      isSourceMuted: () => false,
      matchesMutedPhrase: () => false,
      enabled: true,
    });
    rerender(props("tv"));
    await waitFor(() => expect(calls).toHaveLength(3));
    expect(calls[2]).toMatchObject({ category: "tv", offset: 0, anchor: undefined });
    await act(async () => pending.shift()!.resolve(reply(calls[2], { fetchedAt: "2026-01-01T10:05:00Z" })));
    expect(result.current.anchorTime).toBe("2026-01-01T10:05:00Z");

    rerender(props("music"));
    expect(calls).toHaveLength(3);
    expect(result.current.items).toHaveLength(40);
    expect(result.current.pagination).toMatchObject({ offset: 20 });
    expect(result.current.fetchedAt).toBe("2026-01-01T10:00:00Z");
    expect(result.current.loading).toBe(false);
  });

  it("drops a reply for a category the user has left, yet caches its page", async () => {
    const { result, rerender } = setup();
    await waitFor(() => expect(calls).toHaveLength(1));
    rerender({
      ...result.current,
      category: "tv",
      sourceFilterState: ALL,
      viewMode: "magazine",
      isSourceMuted: () => false,
      matchesMutedPhrase: () => false,
      enabled: true,
    });
    await waitFor(() => expect(calls).toHaveLength(2));
    const [music, tv] = pending.splice(0);
    await act(async () => tv.resolve(reply(tv.call)));
    await act(async () => music.resolve(reply(music.call)));
    expect(result.current.items[0].id).toBe("tv-0");
    expect(result.current.loading).toBe(false);
  });

  it("drops a later page that was asked for before a newer page 0", async () => {
    const { result } = setup();
    await waitFor(() => expect(calls).toHaveLength(1));
    await act(async () => answerAll());
    act(() => result.current.loadMore());
    act(() => void result.current.refresh());
    const [later, first] = pending.splice(0);
    await act(async () => first.resolve(reply(first.call)));
    await act(async () => later.resolve(reply(later.call)));
    expect(result.current.items.map((i) => i.id)).toEqual(Array.from({ length: 20 }, (_, i) => `music-${i}`));
  });

  it.each([
    ["titleOnly asks for 50", { viewMode: "titleOnly" as const }, { limit: 50, sources: undefined }],
    [
      "an empty some-list asks for every source",
      { sourceFilterState: { mode: "some", sources: [] } as SourceFilterState },
      { limit: 20, sources: undefined },
    ],
    [
      "a some-list narrows",
      { sourceFilterState: { mode: "some", sources: ["Stereogum"] } as SourceFilterState },
      { sources: ["Stereogum"] },
    ],
  ])("%s", async (_name, options, expected) => {
    setup(options);
    await waitFor(() => expect(calls).toHaveLength(1));
    expect(calls[0]).toMatchObject(expected);
  });

  it("makes no request in mode none", async () => {
    const { result } = setup({ sourceFilterState: { mode: "none" } });
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(calls).toHaveLength(0);
    expect(result.current.items).toEqual([]);
    expect(result.current.pendingCount).toBe(0);
  });

  it("reloads page 0 past the cache when the filter key changes", async () => {
    const base = {
      category: "music",
      viewMode: "magazine" as const,
      isSourceMuted: () => false,
      matchesMutedPhrase: () => false,
      enabled: true,
    };
    const { rerender } = setup();
    await waitFor(() => expect(calls).toHaveLength(1));
    await act(async () => answerAll());
    rerender({ ...base, sourceFilterState: { mode: "all" } }); // replaced, same key: the cache serves
    expect(calls).toHaveLength(1);
    rerender({ ...base, sourceFilterState: { mode: "some", sources: ["Pitchfork"] } });
    await waitFor(() => expect(calls).toHaveLength(2));
    expect(calls[1]).toMatchObject({ offset: 0, anchor: undefined, sources: ["Pitchfork"] });
  });

  it("a page 0 asked for under a filter since changed does not refill the category's cache", async () => {
    const base = {
      category: "music",
      viewMode: "magazine" as const,
      isSourceMuted: () => false,
      matchesMutedPhrase: () => false,
      enabled: true,
    };
    const { result, rerender } = setup();
    await waitFor(() => expect(calls).toHaveLength(1));
    rerender({ ...base, sourceFilterState: { mode: "some", sources: ["Stereogum"] } });
    await waitFor(() => expect(calls).toHaveLength(2));
    const [underAll, underSome] = pending.splice(0);
    await act(async () => underSome.resolve(reply(underSome.call, { total: 3 })));
    await act(async () => underAll.resolve(reply(underAll.call)));
    // The cache holds the narrowed page: coming back shows it without a request.
    rerender({ ...base, category: "tv", sourceFilterState: { mode: "some", sources: ["Stereogum"] } });
    await waitFor(() => expect(calls).toHaveLength(3));
    rerender({ ...base, sourceFilterState: { mode: "some", sources: ["Stereogum"] } });
    await waitFor(() => expect(result.current.items).toHaveLength(3));
    expect(calls).toHaveLength(3);
  });

  describe("a page 0 that no source answered", () => {
    const silent = (call: Call): FeedResponse => {
      const page = reply(call, { total: 0 });
      page.data!.sources = [];
      return page;
    };

    it("is an error, not an empty category, and is asked for again", async () => {
      const { result, rerender } = setup();
      await waitFor(() => expect(calls).toHaveLength(1));
      await act(async () => pending.shift()!.resolve(silent(calls[0])));
      expect(result.current.error).toBe("Failed to fetch feed");
      expect(result.current.loading).toBe(false);
      // Nothing was cached: the next page 0 asks again.
      rerender({
        ...result.current,
        category: "music",
        sourceFilterState: { mode: "all" },
        viewMode: "magazine",
        isSourceMuted: () => false,
        matchesMutedPhrase: () => false,
        enabled: true,
      });
      await waitFor(() => expect(calls).toHaveLength(2));
      await act(async () => answerAll());
      expect(result.current.error).toBeNull();
      expect(result.current.items).toHaveLength(20);
    });

    it.each([
      ["a category without built-in sources", { category: "my-own" }],
      [
        "a narrowing to names the category lacks",
        { sourceFilterState: { mode: "some", sources: ["Gone"] } as SourceFilterState },
      ],
    ])("is simply empty for %s", async (_name, options) => {
      const { result } = setup(options);
      await waitFor(() => expect(calls).toHaveLength(1));
      await act(async () => pending.shift()!.resolve(silent(calls[0])));
      expect(result.current.error).toBeNull();
      expect(result.current.items).toEqual([]);
    });
  });

  it("keeps the list on a failed later page and stops paging until page 0 succeeds", async () => {
    const { result } = setup();
    await waitFor(() => expect(calls).toHaveLength(1));
    await act(async () => answerAll());
    act(() => result.current.loadMore());
    await act(async () => pending.shift()!.resolve({ success: false, data: null, error: "boom" }));
    expect(result.current.error).toBe("boom");
    expect(result.current.items).toHaveLength(20);
    act(() => result.current.loadMore());
    expect(calls).toHaveLength(2);
  });
});

describe("quiet refresh", () => {
  it("retries a failed category in the background and clears the old error when it succeeds", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      request.mockRejectedValueOnce("offline");
      const { result } = setup();
      await waitFor(() => expect(result.current.error).toBe("Failed to fetch feed"));

      await act(async () => vi.advanceTimersByTime(STALE_POLL_MS));
      expect(result.current.isBackgroundRefreshing).toBe(true);
      expect(calls.at(-1)).toMatchObject({ offset: 0, anchor: undefined });
      await act(async () => answerAll());
      expect(result.current.error).toBeNull();
      expect(result.current.items).toHaveLength(20);
      expect(result.current.isBackgroundRefreshing).toBe(false);

      // A failing quiet reload keeps what is shown and sets no error.
      vi.setSystemTime(Date.now() + 16 * 60_000);
      await act(async () => vi.advanceTimersByTime(STALE_POLL_MS));
      await act(async () => pending.shift()!.resolve({ success: false, data: null, error: "down" }));
      expect(result.current.error).toBeNull();
      expect(result.current.items).toHaveLength(20);
    } finally {
      vi.useRealTimers();
    }
  });

  it("lowers the background notice when a newer load takes over", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const { result } = setup();
      await waitFor(() => expect(calls).toHaveLength(1));
      await act(async () => answerAll());
      vi.setSystemTime(Date.now() + 16 * 60_000);
      await act(async () => vi.advanceTimersByTime(STALE_POLL_MS));
      expect(result.current.isBackgroundRefreshing).toBe(true);
      act(() => void result.current.refresh());
      const [quiet, forced] = pending.splice(0);
      await act(async () => forced.resolve(reply(forced.call)));
      await act(async () => quiet.resolve(reply(quiet.call)));
      expect(result.current.isBackgroundRefreshing).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("hand-over from the start-up preload", () => {
  const NARROWED: SourceFilterState = { mode: "some", sources: ["Pitchfork"] };
  const PRELOAD_ANSWERED_AT = "2026-01-01T09:59:59.5Z";
  const options = (over: Partial<UseFeedPagesOptions>): UseFeedPagesOptions => ({
    category: "music",
    sourceFilterState: ALL,
    viewMode: "magazine",
    isSourceMuted: () => false,
    matchesMutedPhrase: () => false,
    enabled: false,
    ...over,
  });

  /** The loader beside the shared cache, with the preload started before the loader is enabled. */
  function startWithPreload(over: Partial<UseFeedPagesOptions>) {
    const view = renderHook(
      (props: UseFeedPagesOptions) => ({ cache: useSharedFeedCache(), pages: useFeedPages(props) }),
      { wrapper, initialProps: options(over) },
    );
    const preloaded = runStartupPrefetch(view.result.current.cache, () => {});
    const preload = pending.shift()!;
    // The preload's own page: ids "pre-<n>".
    const answerPreload = async () => {
      const page = reply(preload.call, { fetchedAt: PRELOAD_ANSWERED_AT });
      page.data!.items = page.data!.items.map((i) => ({ ...i, id: `pre-${i.id}` }));
      await act(async () => {
        preload.resolve(page);
        await preloaded;
      });
    };
    return { ...view, preload, answerPreload };
  }

  it("shows the preloaded page without asking, and pages on under the time of its answer", async () => {
    const { result, rerender, preload, answerPreload } = startWithPreload({});
    expect(preload.call).toMatchObject({
      category: "music",
      limit: 20,
      offset: 0,
      sources: undefined,
      anchor: undefined,
    });
    await answerPreload();
    rerender(options({ enabled: true }));
    await waitFor(() => expect(result.current.pages.items).toHaveLength(20));
    expect(result.current.pages.items[0].id).toBe("pre-music-0");
    expect(calls).toHaveLength(1);

    // Its items were all fetched by then: none of them counts as new later.
    act(() => result.current.pages.loadMore());
    expect(calls[1]).toMatchObject({ offset: 20, anchor: PRELOAD_ANSWERED_AT });
  });

  it("asks for its own page when the category is narrowed to some sources", async () => {
    const { result, rerender, answerPreload } = startWithPreload({ sourceFilterState: NARROWED });
    await answerPreload();
    rerender(options({ enabled: true, sourceFilterState: NARROWED }));
    await waitFor(() => expect(calls).toHaveLength(2));
    expect(calls[1]).toMatchObject({ offset: 0, sources: ["Pitchfork"], anchor: undefined });
    await act(async () => answerAll());
    expect(result.current.pages.items[0].id).toBe("music-0");
  });

  it("retries a failed first page although the preload stored one meanwhile", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const { result, rerender, answerPreload } = startWithPreload({});
      rerender(options({ enabled: true }));
      await waitFor(() => expect(calls).toHaveLength(2));
      const loader = pending.shift()!;
      await answerPreload();
      await act(async () => loader.resolve({ success: false, data: null, error: "down" }));
      expect(result.current.pages.error).toBe("down");

      await act(async () => vi.advanceTimersByTime(STALE_POLL_MS));
      expect(calls).toHaveLength(3);
      await act(async () => answerAll());
      expect(result.current.pages.error).toBeNull();
      expect(result.current.pages.items).toHaveLength(20);
    } finally {
      vi.useRealTimers();
    }
  });

  it("keeps its own page and anchor when the preload answers after the loader stored them", async () => {
    const { result, rerender, answerPreload } = startWithPreload({});
    rerender(options({ enabled: true }));
    await waitFor(() => expect(calls).toHaveLength(2));
    await act(async () => pending.shift()!.resolve(reply(calls[1])));
    await answerPreload();
    expect(result.current.pages.items[0].id).toBe("music-0");

    // The cache still holds the loader's page: a view change shows it
    // without asking again, and paging goes on under its anchor.
    rerender(options({ enabled: true, viewMode: "titleOnly" }));
    await waitFor(() => expect(result.current.pages.loading).toBe(false));
    expect(calls).toHaveLength(2);
    expect(result.current.pages.items[0].id).toBe("music-0");
    act(() => result.current.pages.loadMore());
    expect(calls[2]).toMatchObject({ offset: 20, anchor: ANSWERED_AT });
  });
});
