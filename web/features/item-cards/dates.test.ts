import { describe, expect, it } from "vitest";
import { compactAge, plural, relativeTime, updatedAge } from "./dates";

const NOW = Date.parse("2026-03-01T12:00:00Z");
const ago = (ms: number) => new Date(NOW - ms).toISOString();
const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

describe("ages", () => {
  it.each([
    [59 * MIN, "59m"],
    [60 * MIN, "1h"],
    [23 * HOUR + 59 * MIN, "23h"],
    [DAY, "1d"],
    [29 * DAY, "29d"],
    [30 * DAY, "1mo"],
    [65 * DAY, "2mo"],
    [-3 * MIN, "0m"],
  ])("compact age of %i ms is %s", (elapsed, text) => {
    expect(compactAge(ago(elapsed), NOW)).toBe(text);
  });

  it.each([
    [59_000, "just now"],
    [61 * MIN, "1h ago"],
    [5 * MIN, "5m ago"],
    [25 * HOUR, "1d ago"],
  ])("last updated %i ms ago reads %s", (elapsed, text) => {
    expect(updatedAge(ago(elapsed), NOW)).toBe(text);
  });

  it.each(["", "not a date", "2026-13-45T99:00:00Z", null, undefined])("an invalid date %j shows no time", (value) => {
    expect(relativeTime(value)).toBe("");
    expect(compactAge(value, NOW)).toBe("");
    expect(updatedAge(value, NOW)).toBe("");
  });

  it("pluralises counts", () => {
    expect(plural(1, "new item")).toBe("1 new item");
    expect(plural(12, "new item")).toBe("12 new items");
    expect(plural(2, "similar item")).toBe("2 similar items");
  });
});
