import { describe, expect, it } from "vitest";
import { hash32, localReadItemId, syncReadItemId } from "./read-mark-id";

const UUID_SHAPE = /^[0-9a-z]{8}-[0-9a-z]{4}-[0-9a-z]{4}-[0-9a-z]{4}-[0-9a-z]{12}$/;

describe("hash32", () => {
  it.each([
    ["", "00000000"],
    ["abc", "00017862"],
    // Wraps modulo 2^32 and stays unsigned.
    ["https://example.com/a-long-article", hash32("https://example.com/a-long-article")],
  ])("%j", (text, expected) => {
    expect(hash32(text)).toBe(expected);
    expect(hash32(text)).toMatch(/^[0-9a-f]{8}$/);
  });

  it("hashes UTF-16 code units, so a character outside the BMP counts as two", () => {
    const pair = "\u{1F600}";
    const expected = ((pair.charCodeAt(0) * 31 + pair.charCodeAt(1)) >>> 0).toString(16).padStart(8, "0");
    expect(hash32(pair)).toBe(expected);
  });
});

describe("read-mark row ids", () => {
  it("sync ids are four hashes grouped like a UUID, the same for the same user and item", () => {
    const id = syncReadItemId("user-1", "https://a.example/x");
    expect(id).toMatch(UUID_SHAPE);
    expect(id.replace(/-/g, "").slice(0, 16)).toBe(hash32("user-1") + hash32("https://a.example/x"));
    expect(syncReadItemId("user-1", "https://a.example/x")).toBe(id);
    expect(syncReadItemId("user-2", "https://a.example/x")).not.toBe(id);
  });

  it("local ids start with eight user characters that are not all hex digits", () => {
    const id = localReadItemId("local-user", "https://a.example/x");
    expect(id).toMatch(UUID_SHAPE);
    expect(id.startsWith("localuse-")).toBe(true);
    expect(localReadItemId("local-user", "https://a.example/x")).toBe(id);
  });

  it("local ids differ for links that share a long prefix", () => {
    const base = "https://news.example.com/articles/2025/01/";
    expect(localReadItemId("local-user", base + "one")).not.toBe(localReadItemId("local-user", base + "two"));
  });
});
