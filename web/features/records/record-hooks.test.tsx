import { act, configure, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { localAdapter } from "@/lib/storage/desktop-adapters";
import { STORAGE_KEYS, localStorageAdapter } from "@/lib/storage/keys";
import type { MuteLists } from "@/lib/storage/records";
import { createRecordStore, syncWrapper } from "@/test/record-store";
import { feedUrlError, nameFromUrl, useCustomFeeds } from "./use-custom-feeds";
import { useItemSelection } from "./use-item-selection";
import { matchesPhrase, useMutes } from "./use-mutes";
import { useSourceFilters } from "./use-source-filters";

vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 10_000 });

let db: ReturnType<typeof createRecordStore>;
beforeEach(() => {
  db = createRecordStore();
});

const T = "2025-01-01T00:00:00.000Z";

describe("custom feeds", () => {
  async function feeds() {
    const hook = renderHook(() => useCustomFeeds(), { wrapper: syncWrapper() });
    await waitFor(() => expect(hook.result.current.isLoaded).toBe(true));
    return hook;
  }

  it.each([
    ["https://www.blog.example.com/feed.xml", "blog"],
    ["https://Pitchfork.COM/rss", "pitchfork"],
    ["http://localhost:8080/feed", "localhost"],
    ["file:///feed.xml", ""],
  ])("names %s after its host: %j", (url, name) => {
    expect(nameFromUrl(url)).toBe(name);
  });

  it.each([
    ["not a url", "Invalid URL"],
    ["/relative/feed.xml", "Invalid URL"],
    ["ftp://example.com/feed.xml", "Only http and https feeds can be added"],
    ["javascript:alert(1)", "Only http and https feeds can be added"],
    ["file:///etc/passwd", "Only http and https feeds can be added"],
    ["https://example.com/feed.xml", null],
  ])("address %j: %j", (url, error) => {
    expect(feedUrlError(url)).toBe(error);
  });

  it("adds, refuses a live duplicate, and takes a removed feed's address again under a new id", async () => {
    const { result } = await feeds();
    let answer;
    await act(async () => {
      answer = await result.current.addFeed("https://a.example/feed.xml", "");
    });
    expect(answer).toEqual({ success: true });
    expect(result.current.customFeeds[0]).toMatchObject({ name: "a", url: "https://a.example/feed.xml", category: "music", position: 1 });
    await act(async () => {
      answer = await result.current.addFeed("https://a.example/feed.xml", "Again");
    });
    expect(answer).toEqual({ success: false, error: "Feed already added" });
    // Another letter case or a trailing slash is another feed.
    await act(async () => {
      answer = await result.current.addFeed("https://a.example/feed.xml/", "Slash");
    });
    expect(answer).toEqual({ success: true });
    const first = result.current.customFeeds[0].id;
    await act(() => result.current.removeFeed(first));
    await act(async () => {
      answer = await result.current.addFeed("https://a.example/feed.xml", "   ");
    });
    expect(answer).toEqual({ success: true });
    expect(result.current.customFeeds.map((f) => f.name)).toEqual(["Slash", "   "]);
    expect(result.current.customFeeds[1].id).not.toBe(first);
  });

  it("counts removed feeds for the next position while the page runs", async () => {
    const { result } = await feeds();
    for (const n of [1, 2, 3]) await act(() => result.current.addFeed(`https://f${n}.example/`, `F${n}`));
    await act(() => result.current.removeFeed(result.current.customFeeds[2].id));
    await act(() => result.current.addFeed("https://f4.example/", "F4"));
    expect(result.current.customFeeds.map((f) => [f.name, f.position])).toEqual([
      ["F1", 1],
      ["F2", 2],
      ["F4", 4],
    ]);
  });

  it("reorders to positions from 0 and renames without a time", async () => {
    const { result } = await feeds();
    for (const n of ["A", "B", "C"]) await act(() => result.current.addFeed(`https://${n}.example/`, n));
    const [a, b, c] = result.current.customFeeds;
    await act(() => result.current.reorderFeeds([c.id, a.id, b.id]));
    expect(result.current.customFeeds.map((f) => [f.name, f.position])).toEqual([
      ["C", 0],
      ["A", 1],
      ["B", 2],
    ]);
    await act(() => result.current.updateFeed(a.id, { name: "Renamed" }));
    expect(db.store.rows("custom_feeds").find((r) => r.id === a.id)).toMatchObject({ name: "Renamed" });
  });

  it("reports a failed write to the dialog", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { result } = await feeds();
    db.failWrites(true);
    let answer;
    await act(async () => {
      answer = await result.current.addFeed("https://a.example/feed.xml", "A");
    });
    expect(answer).toEqual({ success: false });
  });

  it("rename then remove in quick succession leaves the feed removed in the store", async () => {
    const { result } = await feeds();
    await act(() => result.current.addFeed("https://a.example/feed.xml", "A"));
    db.slowNextWrites(1);
    await act(async () => {
      const id = result.current.customFeeds[0].id;
      await Promise.all([result.current.updateFeed(id, { name: "B" }), result.current.removeFeed(id)]);
    });
    expect(db.store.rows("custom_feeds").map((r) => [r.name, Boolean(r.deleted_at)])).toEqual([["B", true]]);
  });
});

describe("mutes", () => {
  const source = (id: string, sourceName: string) => ({ id, sourceName, category: "music", mutedAt: T });
  const phrase = (id: string, text: string) => ({ id, phrase: text, category: "music", mutedAt: T });

  async function mutes(category = "music") {
    const hook = renderHook(({ c }) => useMutes(c), { wrapper: syncWrapper(), initialProps: { c: category } });
    await waitFor(() => expect(hook.result.current.isLoaded).toBe(true));
    return hook;
  }

  it.each([
    ["a phrase stored in capitals", [phrase("1", "World TOUR")], "The world tour begins", "", true],
    ["a phrase in the snippet", [phrase("1", "tour")], "News", "Big TOUR dates", true],
    ["an empty phrase", [phrase("1", "")], "Anything", "at all", false],
    ["no phrases", [], "Anything", "", false],
  ])("%s", (_, phrases, title, snippet, hidden) => {
    expect(matchesPhrase({ sources: [], phrases }, title, snippet)).toBe(hidden);
  });

  it("muting a source twice keeps two entries; each unmutes alone; names match case-sensitively", async () => {
    const { result } = await mutes();
    await act(() => result.current.muteSource("Pitchfork"));
    await act(() => result.current.muteSource("Pitchfork"));
    expect(result.current.mutes.sources).toHaveLength(2);
    expect([result.current.isSourceMuted("Pitchfork"), result.current.isSourceMuted("pitchfork")]).toEqual([true, false]);
    await act(() => result.current.unmuteSource(result.current.mutes.sources[0].id));
    expect(result.current.mutes.sources).toHaveLength(1);
    expect(result.current.isSourceMuted("Pitchfork")).toBe(true);
  });

  it("mute then unmute in quick succession leaves the store unmuted, as shown", async () => {
    await localAdapter.set(STORAGE_KEYS.MUTES_MUSIC, { sources: [source("keep", "Stereogum")], phrases: [] });
    const { result } = await mutes();
    await act(() => result.current.muteSource("Pitchfork"));
    const id = result.current.mutes.sources.find((s) => s.sourceName === "Pitchfork")!.id;
    db.slowNextWrites(2);
    await act(async () => {
      await Promise.all([result.current.unmuteSource(id), result.current.muteSource("Brooklyn Vegan")]);
    });
    const stored = await localAdapter.get<MuteLists>(STORAGE_KEYS.MUTES_MUSIC);
    expect(stored?.sources.map((s) => s.sourceName).sort()).toEqual(["Brooklyn Vegan", "Stereogum"]);
    expect(result.current.mutes.sources.map((s) => s.sourceName).sort()).toEqual(["Brooklyn Vegan", "Stereogum"]);
  });

  it("after a failed read, a mute is refused and the stored mutes survive", async () => {
    await localAdapter.set(STORAGE_KEYS.MUTES_MUSIC, { sources: [source("a", "A"), source("b", "B")], phrases: [phrase("p", "x")] });
    db.failReads(true);
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { result, rerender } = await mutes();
    expect(result.current.writable).toBe(false);
    const before = db.writes().length;
    let ok;
    await act(async () => {
      ok = await result.current.muteSource("C");
    });
    expect(ok).toBe(false);
    expect(db.writes()).toHaveLength(before);
    db.failReads(false);
    rerender({ c: "tv" });
    rerender({ c: "music" });
    await waitFor(() => expect(result.current.mutes.sources).toHaveLength(2));
    expect(result.current.mutes.phrases).toHaveLength(1);
  });

  it("a failed read after a good one keeps the lists known and takes no writes", async () => {
    await localAdapter.set(STORAGE_KEYS.MUTES_MUSIC, { sources: [source("a", "A")], phrases: [] });
    const wrapper = syncWrapper();
    const { result, rerender } = renderHook(() => useMutes("music"), { wrapper });
    await waitFor(() => expect(result.current.mutes.sources).toHaveLength(1));
    db.failReads(true);
    vi.spyOn(console, "error").mockImplementation(() => {});
    wrapper.holder.context = { ...wrapper.holder.context, revalidationKey: 1 };
    rerender();
    await waitFor(() => expect(result.current.writable).toBe(false));
    expect(result.current.mutes.sources.map((s) => s.id)).toEqual(["a"]);
  });

  it("another category's lists are not shown or acted on before its own arrive", async () => {
    await localAdapter.set(STORAGE_KEYS.MUTES_MUSIC, { sources: [source("a", "A")], phrases: [] });
    const { result, rerender } = await mutes();
    rerender({ c: "tv" });
    expect(result.current.isCurrent).toBe(false);
    expect(result.current.mutes).toEqual({ sources: [], phrases: [] });
    await waitFor(() => expect(result.current.isCurrent).toBe(true));
    await act(() => result.current.muteSource("Vulture"));
    const tv = await localAdapter.get<MuteLists>(STORAGE_KEYS.MUTES_TV);
    expect(tv?.sources.map((s) => [s.sourceName, s.category])).toEqual([["Vulture", "tv"]]);
    await expect(localAdapter.get<MuteLists>(STORAGE_KEYS.MUTES_MUSIC)).resolves.toMatchObject({ sources: [{ id: "a" }] });
  });
});

describe("source filters", () => {
  const names = ["A", "B", "C"];

  async function filters() {
    const hook = renderHook(() => useSourceFilters("music"), { wrapper: syncWrapper() });
    await waitFor(() => expect(hook.result.current.isLoaded).toBe(true));
    return hook;
  }

  it("two quick toggles build on each other and land in order", async () => {
    const { result } = await filters();
    db.slowNextWrites(1);
    await act(async () => {
      await Promise.all([result.current.toggleSource("A", names), result.current.toggleSource("B", names)]);
    });
    expect(result.current.state).toEqual({ mode: "some", sources: ["C"] });
    await expect(localAdapter.get(STORAGE_KEYS.SOURCE_FILTERS_MUSIC)).resolves.toEqual({ mode: "some", sources: ["C"] });
  });

  it("after a failed read, toggles and pruning write nothing", async () => {
    await localAdapter.set(STORAGE_KEYS.SOURCE_FILTERS_MUSIC, { mode: "some", sources: ["Gone"] });
    db.failReads(true);
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { result } = await filters();
    const before = db.writes().length;
    await act(async () => {
      await result.current.toggleSource("A", names);
      await result.current.pruneToAvailable(names);
    });
    expect(db.writes()).toHaveLength(before);
    db.failReads(false);
    await expect(localAdapter.get(STORAGE_KEYS.SOURCE_FILTERS_MUSIC)).resolves.toEqual({ mode: "some", sources: ["Gone"] });
  });

  it("reads a stored filter whose names are not all text", async () => {
    window.localStorage.setItem(STORAGE_KEYS.SOURCE_FILTERS_MUSIC, JSON.stringify({ mode: "some", sources: ["A", 3, null] }));
    const hook = renderHook(() => useSourceFilters("music"), { wrapper: syncWrapper({ storage: localStorageAdapter }) });
    await waitFor(() => expect(hook.result.current.isLoaded).toBe(true));
    expect(hook.result.current.state).toEqual({ mode: "some", sources: ["A"] });
  });
});

describe("selection", () => {
  it.each([
    ["one read and one unread are both marked read", ["r"], "markMultipleAsRead"],
    ["both read are both marked unread", ["r", "u"], "markMultipleAsUnread"],
  ])("%s, and the selection empties", (_, read, called) => {
    const marks = { isRead: (l: string) => read.includes(l), markMultipleAsRead: vi.fn(), markMultipleAsUnread: vi.fn() };
    const { result } = renderHook(() => useItemSelection(marks));
    expect(result.current.allSelectedAreRead).toBe(false);
    act(() => result.current.toggleSelect("r"));
    act(() => result.current.toggleSelect("u"));
    act(() => result.current.toggleSelectedReadStatus());
    expect(marks[called as "markMultipleAsRead"]).toHaveBeenCalledWith(["r", "u"]);
    expect(result.current.selectedItemIds.size).toBe(0);
  });
});
