import { describe, expect, it } from "vitest";
import { feedItem } from "@/test/feed-items";
import { createFeedCache } from "./feed-cache";
import {
  answerAnchor,
  dedupeById,
  extendShownItems,
  filterKey,
  filterShownItems,
  mergeItemsById,
  passesBillboardRule,
  requestedSources,
} from "./items";

const ids = (list: { id: string }[]) => list.map((i) => i.id);

describe("merging by id", () => {
  it("keeps the first occurrence in place and appends only new ids", () => {
    const a1 = feedItem("a", { title: "first" });
    const merged = mergeItemsById(
      [a1, feedItem("b")],
      [feedItem("a", { title: "second" }), feedItem("c"), feedItem("c")],
    );
    expect(ids(merged)).toEqual(["a", "b", "c"]);
    expect(merged[0]).toBe(a1);
    expect(ids(dedupeById([feedItem("x"), feedItem("y"), feedItem("x")]))).toEqual(["x", "y"]);
  });
});

describe("anchor fixed by a page 0", () => {
  const page = (fetchedAt: string, ...dates: string[]) => ({
    fetchedAt,
    items: dates.map((d, n) => feedItem(`i${n}`, { pubDate: d })),
  });
  it.each([
    ["every item older", page("2026-01-01T10:00:00+00:00", "2026-01-01T09:00:00+00:00"), "2026-01-01T10:00:00+00:00"],
    // A date ahead of the clock would hold back every item published until then.
    [
      "an item dated ahead",
      page("2026-01-01T10:00:00+00:00", "2026-01-01T09:00:00+00:00", "2099-01-01T00:00:00+00:00"),
      "2026-01-01T10:00:00+00:00",
    ],
    // The text is kept as written: a fraction finer than a millisecond
    // rounded away would hold back items of the page itself.
    [
      "a time finer than a millisecond",
      page("2026-01-01T10:00:00.000500001+00:00"),
      "2026-01-01T10:00:00.000500001+00:00",
    ],
  ])("is the answer's time with %s", (_, data, anchor) => {
    expect(answerAnchor(data)).toBe(anchor);
  });

  it("falls back to the current time when the answer's time is not one", () => {
    const before = Date.now();
    const anchor = answerAnchor(page("not a date", "2026-01-01T09:00:00+00:00"));
    expect(anchor).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(Date.parse(anchor)).toBeGreaterThanOrEqual(before);
  });
});

describe("shown items", () => {
  const noMutes = { isSourceMuted: () => false, matchesMutedPhrase: () => false };

  it.each([
    [["Genre Pop"], true],
    [["Music News"], true],
    [["HOT 100"], true],
    [["Business"], false],
    [["genre"], false],
    [[], false],
    [undefined, false],
  ])("Billboard with categories %j shown: %s", (categories, shown) => {
    expect(passesBillboardRule(feedItem("b", { source: "Billboard", categories }))).toBe(shown);
  });

  it("applies the Billboard rule to no other source", () => {
    expect(passesBillboardRule(feedItem("p", { source: "Pitchfork", categories: ["Business"] }))).toBe(true);
  });

  it("drops muted sources and phrases and shows nothing in mode none", () => {
    const list = [feedItem("a", { source: "Stereogum" }), feedItem("b", { title: "Tour Dates" }), feedItem("c")];
    const rules = {
      isSourceMuted: (name: string) => name === "Stereogum",
      matchesMutedPhrase: (title: string) => title.includes("Tour"),
    };
    expect(ids(filterShownItems(list, { mode: "all" }, rules))).toEqual(["c"]);
    expect(filterShownItems(list, { mode: "none" }, noMutes)).toEqual([]);
  });

  it.each([
    [{ mode: "all" as const }, "all", undefined],
    [{ mode: "none" as const }, "none", undefined],
    [{ mode: "some" as const, sources: [] }, "some|", undefined],
    [{ mode: "some" as const, sources: ["Wire", "IGN"] }, "some|IGN|Wire", ["Wire", "IGN"]],
  ])("filter %j has key %s and sources argument %j", (filter, key, sources) => {
    expect(filterKey(filter)).toBe(key);
    expect(requestedSources(filter)).toEqual(sources);
  });
});

describe("shown items of an appended page", () => {
  const all = { mode: "all" } as const;
  const page = (from: number, to: number) =>
    Array.from({ length: to - from }, (_, i) => feedItem(`i${from + i}`, { source: (from + i) % 3 ? "A" : "Muted" }));
  let checks = 0;
  const rules = {
    isSourceMuted: (name: string) => (checks++, name === "Muted"),
    matchesMutedPhrase: () => false,
  };
  const first = page(0, 20);
  const second = [...first, ...page(20, 40)];

  it.each<[string, () => Parameters<typeof extendShownItems>, number]>([
    ["an appended page", () => [null, second, all, rules], 20],
    ["a list that is not the previous one extended", () => [null, [...page(0, 19), ...page(20, 40)], all, rules], 39],
    ["a new filter", () => [null, second, { mode: "all" }, rules], 40],
    ["new mute rules", () => [null, second, all, { ...rules, matchesMutedPhrase: () => false }], 40],
    ["a shorter list", () => [null, first.slice(0, 10), all, rules], 10],
  ])("after %s shows what a full filter shows, checking only the items it must", (_, args, count) => {
    const base = extendShownItems(null, first, all, rules);
    const [, raw, filter, r] = args();
    checks = 0;
    const result = extendShownItems(base, raw, filter, r);
    expect(checks).toBe(count);
    expect(ids(result.shown)).toEqual(ids(filterShownItems(raw, filter, r)));
  });
});

describe("feed cache", () => {
  const page = (items: ReturnType<typeof feedItem>[]) => ({
    items,
    sources: ["Pitchfork"],
    stats: null,
    pagination: { offset: 0, limit: 20, hasMore: true, total: 40 },
    fetchedAt: "2026-01-01T10:00:00Z",
  });

  it("goes stale only after more than the stale time", () => {
    let now = 1_000;
    const cache = createFeedCache(900_000, () => now);
    expect(cache.isStale("music")).toBe(true);
    cache.setCachedData("music", page([feedItem("a")]));
    now += 900_000;
    expect(cache.isStale("music")).toBe(false);
    now += 1;
    expect(cache.isStale("music")).toBe(true);
    expect(cache.getCachedData("music")).not.toBeNull();
  });

  it("dedupes stored pages, appends only to an existing entry and keeps its time", () => {
    let now = 5;
    const cache = createFeedCache(900_000, () => now);
    cache.appendToCache("tv", [feedItem("z")], { offset: 20, limit: 20, hasMore: false, total: 21 });
    expect(cache.getCachedData("tv")).toBeNull();

    cache.setCachedData("music", page([feedItem("a"), feedItem("a"), feedItem("b")]));
    now = 50;
    const next = { offset: 20, limit: 20, hasMore: false, total: 40 };
    cache.appendToCache("music", [feedItem("b"), feedItem("c")], next);
    const entry = cache.getCachedData("music")!;
    expect(ids(entry.items)).toEqual(["a", "b", "c"]);
    expect(entry.pagination).toEqual(next);
    expect(entry.fetchedAt).toBe(5);
    expect(entry.apiFetchedAt).toBe("2026-01-01T10:00:00Z");

    cache.invalidate("music");
    expect(cache.getCachedData("music")).toBeNull();
  });
});
