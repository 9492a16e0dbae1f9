import { describe, expect, it } from "vitest";
import { hash32, localReadItemId, syncReadItemId } from "./read-mark-id";

const UUID_SHAPE = /^[0-9a-z]{8}-[0-9a-z]{4}-[0-9a-z]{4}-[0-9a-z]{4}-[0-9a-z]{12}$/;

// Expected values computed apart from this code: h = (h * 31 + unit) mod 2^32
// over the UTF-16 code units.
describe("hash32", () => {
  it.each([
    ["", "00000000"],
    ["abc", "00017862"],
    // Wraps modulo 2^32 and stays unsigned.
    ["https://example.com/a-long-article", "f289cbf2"],
  ])("%j", (text, expected) => {
    expect(hash32(text)).toBe(expected);
  });

  it("hashes UTF-16 code units, so a character outside the BMP counts as two", () => {
    // 0xd83d * 31 + 0xde00
    expect(hash32("\u{1F600}")).toBe("001b0d63");
  });
});

describe("read-mark row ids", () => {
  it("sync ids are four hashes grouped like a UUID, the same for the same user and item", () => {
    const id = syncReadItemId("user-1", "https://a.example/x");
    expect(id).toMatch(UUID_SHAPE);
    expect(id.replace(/-/g, "").slice(0, 16)).toBe("ce2b2aaf" + "e5984197");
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

// Stored row ids: any change here would leave every user's marks under ids
// the page no longer writes. Checked against SHA-256 and the 31-multiplier
// hash computed apart from this code.
describe("pinned read-mark ids", () => {
  it.each([
    [
      "local-user",
      "https://pitchfork.com/news/a-story/",
      "localuse-50c0-6245-3f67-9a69a04b8928",
      "4af518ed-1e56-d559-0207-d30632b9c278",
    ],
    [
      "local-user",
      "https://example.com/é?x=1#frag",
      "localuse-b4ea-4c8f-4130-a28c19f88e3e",
      "4af518ed-2d50-1060-3534-314dc2a0d939",
    ],
    [
      "3f2b8c1e-1d2c-4b5a-9e8f-0a1b2c3d4e5f",
      "https://pitchfork.com/news/a-story/",
      "3f2b8c1e-50c0-6245-3f67-9a69a04b8928",
      "7ddb4fc4-1e56-d559-2184-2c9da40817c1",
    ],
    ["user-1", "", "user1e3b-0c44-298f-c1c1-49afbf4c8000", "ce2b2aaf-0000-0000-ce2b-2aaf1a5f965b"],
  ])("(%j, %j)", (userId, link, local, sync) => {
    expect(localReadItemId(userId, link)).toBe(local);
    expect(syncReadItemId(userId, link)).toBe(sync);
  });
});
