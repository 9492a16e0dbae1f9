import { describe, expect, it, vi } from "vitest";
import { getMutesKey, getSourceFiltersKey, localStorageAdapter } from "./keys";

describe("per-category keys", () => {
  it.each([
    ["music", "feed-reader-mutes-music", "feed-reader-source-filters-music"],
    ["tv", "feed-reader-mutes-tv", "feed-reader-source-filters-tv"],
    ["games", "feed-reader-mutes-games", "feed-reader-source-filters-games"],
    ["books", "feed-reader-mutes-books", "feed-reader-source-filters-books"],
    ["", "feed-reader-mutes-music", "feed-reader-source-filters-music"],
    ["podcasts", "feed-reader-mutes-music", "feed-reader-source-filters-music"],
    ["toString", "feed-reader-mutes-music", "feed-reader-source-filters-music"],
  ])("%j", (category, mutes, filters) => {
    expect(getMutesKey(category)).toBe(mutes);
    expect(getSourceFiltersKey(category)).toBe(filters);
  });
});

describe("localStorageAdapter", () => {
  it.each([
    ["absent", null, null],
    ["empty text", "", null],
    ["text that is not JSON", "{broken", null],
    ["zero", "0", 0],
    ["an object", '{"mode":"all"}', { mode: "all" }],
  ])("get of %s", async (_, stored, expected) => {
    if (stored !== null) window.localStorage.setItem("k", stored);
    await expect(localStorageAdapter.get("k")).resolves.toEqual(expected);
  });

  it("stores JSON text and removes it", async () => {
    await localStorageAdapter.set("k", ["a"]);
    expect(window.localStorage.getItem("k")).toBe('["a"]');
    await localStorageAdapter.remove("k");
    expect(window.localStorage.getItem("k")).toBeNull();
  });

  it("rejects a write that local storage refuses", async () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    await expect(localStorageAdapter.set("k", 1)).rejects.toThrow("full");
  });
});
