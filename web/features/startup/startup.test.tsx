import { act, createEvent, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { FeedResponse } from "@/lib/bridge/types";
import { createFeedCache, FeedCacheProvider } from "@/features/feed/feed-cache";
import { EXIT_FALLBACK_MS, SplashScreen } from "./components/splash-screen";
import { PREFETCH_ERROR, runStartupPrefetch } from "./prefetch";
import { useStartupSplash } from "./hooks/use-startup-splash";
import { easedProgress, isPageReady, shouldStartExit, startupProgress, type ReadinessFlags } from "./readiness";

const ALL: ReadinessFlags = {
  navigation: true,
  mutes: true,
  boards: true,
  customFeeds: true,
  sourceFilter: true,
  sidebarLayout: true,
  viewMode: true,
  hiddenCategories: true,
};
const NONE = Object.fromEntries(Object.keys(ALL).map((k) => [k, false])) as unknown as ReadinessFlags;

const reply = (success: boolean): FeedResponse =>
  ({
    success,
    data: success
      ? {
          category: "music",
          items: [{ id: "a", title: "A", link: "https://x/a", pubDate: "", source: "S", sourceCategory: "music" }],
          sources: ["S"],
          fetchedAt: "2026-12-17T08:00:00Z",
          stats: { totalItems: 1, totalGroups: 1, sources: 1 },
          pagination: { offset: 0, limit: 20, hasMore: false, total: 1 },
          pendingCount: 0,
        }
      : null,
    error: success ? null : "boom",
  }) as FeedResponse;

describe("readiness arithmetic", () => {
  it.each([
    ["nothing loaded", NONE, 0, 0],
    ["stores only", ALL, 0, 50],
    [
      "half the stores, preload at 10",
      { ...NONE, navigation: true, mutes: true, boards: true, viewMode: true },
      10,
      30,
    ],
    ["stores and a thrown preload", ALL, 10, 55],
    ["everything", ALL, 100, 100],
  ])("%s gives %s", (_name, flags, preload, figure) => {
    expect(startupProgress(flags, preload)).toBe(figure);
  });

  it("is ready only when all eight flags are set", () => {
    expect(isPageReady(ALL)).toBe(true);
    for (const key of Object.keys(ALL)) expect(isPageReady({ ...ALL, [key]: false })).toBe(false);
  });

  it.each([
    [{ ready: true, preloadComplete: true, splashShown: true, exiting: false }, true],
    [{ ready: false, preloadComplete: true, splashShown: true, exiting: false }, false],
    [{ ready: true, preloadComplete: false, splashShown: true, exiting: false }, false],
    [{ ready: true, preloadComplete: true, splashShown: false, exiting: false }, false],
    [{ ready: true, preloadComplete: true, splashShown: true, exiting: true }, false],
  ])("hand-over %j starts: %s", (inputs, starts) => {
    expect(shouldStartExit(inputs)).toBe(starts);
  });

  it("eases out from the shown value and stops at the target", () => {
    expect(easedProgress(20, 80, 0)).toBe(20);
    expect(easedProgress(20, 80, 300)).toBeCloseTo(20 + 60 * 0.875);
    expect(easedProgress(20, 80, 600)).toBe(80);
    expect(easedProgress(20, 80, 5000)).toBe(80);
    expect(easedProgress(80, 50, 600)).toBe(50);
  });
});

describe("start-up preload", () => {
  const run = async (request: () => Promise<FeedResponse>, cache = createFeedCache()) => {
    const progress: number[] = [];
    const fetch = vi.fn(request);
    const error = await runStartupPrefetch(cache, (p) => progress.push(p), fetch);
    return { progress, error, cache, fetch };
  };

  it("stores a successful first page of music", async () => {
    const { progress, error, cache, fetch } = await run(async () => reply(true));
    expect(fetch).toHaveBeenCalledWith("music", 20, 0);
    expect(progress).toEqual([10, 80, 100]);
    expect(error).toBeNull();
    expect(cache.getCachedData("music")?.items.map((i) => i.id)).toEqual(["a"]);
    expect(cache.getCachedData("music")?.apiFetchedAt).toBe("2026-12-17T08:00:00Z");
    // Later pages hold back only what is newer than its answer.
    expect(cache.getCachedData("music")?.anchorTime).toBe("2026-12-17T08:00:00Z");
  });

  it("does not keep a page that no source answered", async () => {
    const { error, cache } = await run(async () => {
      const silent = reply(true);
      silent.data = { ...silent.data!, items: [], sources: [] };
      return silent;
    });
    expect(error).toBeNull();
    expect(cache.getCachedData("music")).toBeNull();
  });

  it("leaves the page the loader stored while it was out", async () => {
    const cache = createFeedCache();
    const { progress } = await run(async () => {
      cache.setCachedData("music", {
        items: [],
        sources: ["Pitchfork"],
        stats: null,
        pagination: null,
        fetchedAt: "2026-12-17T07:59:59Z",
        anchorTime: "2026-12-17T07:59:59Z",
      });
      return reply(true);
    }, cache);
    expect(progress).toEqual([10, 80, 100]);
    expect(cache.getCachedData("music")?.anchorTime).toBe("2026-12-17T07:59:59Z");
  });

  it("completes without storing a failed reply", async () => {
    const { progress, error, cache } = await run(async () => reply(false));
    expect(progress).toEqual([10, 80, 100]);
    expect(error).toBeNull();
    expect(cache.getCachedData("music")).toBeNull();
  });

  it("keeps the error and stays at 10 when the request throws", async () => {
    const { progress, error } = await run(async () => {
      throw new Error("bridge down");
    });
    expect(progress).toEqual([10]);
    expect(error).toBe(PREFETCH_ERROR);
  });

  it("asks nothing when music is cached and fresh", async () => {
    const cache = createFeedCache();
    cache.setCachedData("music", { items: [], sources: [], stats: null, pagination: null, fetchedAt: null });
    const { progress, fetch } = await run(async () => reply(true), cache);
    expect(progress).toEqual([100]);
    expect(fetch).not.toHaveBeenCalled();
  });
});

// jsdom has no TransitionEvent, so the property name is set by hand.
function transitionEnd(element: Element, propertyName: string) {
  const event = createEvent.transitionEnd(element);
  Object.defineProperty(event, "propertyName", { value: propertyName });
  fireEvent(element, event);
}

describe("splash screen", () => {
  afterEach(() => vi.useRealTimers());

  it("leaves on the layer's own opacity transition, once", () => {
    const done = vi.fn();
    const { rerender } = render(<SplashScreen progress={50} onExitComplete={done} isDesktop={false} />);
    const layer = screen.getByTestId("splash-screen");
    transitionEnd(layer, "opacity");
    expect(done).not.toHaveBeenCalled();

    rerender(<SplashScreen progress={50} isExiting onExitComplete={done} isDesktop={false} />);
    transitionEnd(layer.querySelector("h1")!, "opacity");
    transitionEnd(layer, "transform");
    expect(done).not.toHaveBeenCalled();
    transitionEnd(layer, "opacity");
    transitionEnd(layer, "opacity");
    expect(done).toHaveBeenCalledTimes(1);
  });

  it("leaves by the fallback timer when the transition never ends", () => {
    vi.useFakeTimers();
    const done = vi.fn();
    render(<SplashScreen progress={100} isExiting onExitComplete={done} isDesktop={false} />);
    act(() => vi.advanceTimersByTime(EXIT_FALLBACK_MS - 1));
    expect(done).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(done).toHaveBeenCalledTimes(1);
  });

  it.each([
    [true, "0.1.18", "v0.1.18"],
    [false, "0.1.18", null],
    [true, null, null],
  ])("in the shell %s with version %s shows %s", (isDesktop, version, line) => {
    render(<SplashScreen progress={0} onExitComplete={() => {}} isDesktop={isDesktop} version={version} />);
    expect(screen.getByRole("heading", { name: "KOLVEX" })).toBeInTheDocument();
    if (line) expect(screen.getByText(line)).toBeInTheDocument();
    else expect(screen.queryByText(/^v\d/)).toBeNull();
  });

  it("animates the bar to the figure within the window", async () => {
    const { rerender } = render(<SplashScreen progress={40} onExitComplete={() => {}} isDesktop={false} />);
    const bar = screen.getByRole("progressbar");
    await waitFor(() => expect(bar.style.width).toBe("40%"));
    rerender(<SplashScreen progress={140} onExitComplete={() => {}} isDesktop={false} />);
    await waitFor(() => expect(bar.style.width).toBe("100%"));
    expect(bar).toHaveAttribute("aria-valuenow", "100");
    // The frames are drawn outside rendering: a later render keeps the bar where it is.
    rerender(<SplashScreen progress={140} isExiting onExitComplete={() => {}} isDesktop version="0.1.18" />);
    expect(bar.style.width).toBe("100%");
    expect(bar).toHaveAttribute("aria-valuenow", "100");
  });
});

describe("splash hand-over", () => {
  const wrapper = ({ children }: { children: ReactNode }) => <FeedCacheProvider>{children}</FeedCacheProvider>;

  const shell = (fetchFeeds: () => Promise<unknown>, version: () => Promise<string>) => {
    window.__KOLVEX__ = {
      core: { invoke: vi.fn((cmd: string) => (cmd === "fetch_feeds" ? fetchFeeds() : Promise.resolve(null))) },
      app: { getVersion: vi.fn(version) },
    } as unknown as typeof window.__KOLVEX__;
  };

  it("hands over after a thrown preload once the stores are loaded, at 55", async () => {
    shell(
      () => Promise.reject("fetch failed"),
      () => Promise.resolve("0.1.18"),
    );
    const { result, rerender } = renderHook(({ flags }) => useStartupSplash(flags), {
      wrapper,
      initialProps: { flags: { ...ALL, boards: false } },
    });
    await waitFor(() => expect(result.current.splashProps.version).toBe("0.1.18"));
    await waitFor(() => expect(result.current.splashProps.progress).toBe(50 * (7 / 8) + 5));
    expect(result.current.splashProps.isExiting).toBe(false);

    rerender({ flags: ALL });
    await waitFor(() => expect(result.current.splashProps.isExiting).toBe(true));
    expect(result.current.splashProps.progress).toBe(55);
    expect(result.current.showSplash).toBe(true);
    act(() => result.current.splashProps.onExitComplete());
    expect(result.current.showSplash).toBe(false);

    // A store reloading later never brings the splash back.
    rerender({ flags: { ...ALL, mutes: false } });
    rerender({ flags: ALL });
    expect(result.current.showSplash).toBe(false);
  });

  it("waits for the preload even when the stores are ready", async () => {
    let answer: (r: FeedResponse) => void = () => {};
    shell(
      () => new Promise((ok) => (answer = ok)),
      () => Promise.reject("no version"),
    );
    const { result } = renderHook(() => useStartupSplash(ALL), { wrapper });
    await waitFor(() => expect(result.current.splashProps.progress).toBe(55));
    expect(result.current.splashProps.isExiting).toBe(false);
    await act(async () => answer(reply(true)));
    await waitFor(() => expect(result.current.splashProps.isExiting).toBe(true));
    expect(result.current.splashProps.progress).toBe(100);
    expect(result.current.splashProps.version).toBeNull();
  });

  it("shows no version and still preloads outside the shell", async () => {
    const { result } = renderHook(() => useStartupSplash(ALL), { wrapper });
    await waitFor(() => expect(result.current.splashProps.isExiting).toBe(true));
    expect(result.current.splashProps.isDesktop).toBe(false);
    expect(result.current.splashProps.version).toBeNull();
  });
});
