import { describe, expect, it } from "vitest";
import { extractContentImages, imageKey, primaryImage } from "./images";

describe("image keys", () => {
  it.each([
    ["https://a.test/wp/photo-300x200.jpg", "photo.jpg"],
    ["https://a.test/x/photo_1024x768.jpg?w=5", "photo.jpg"],
    ["https://a.test/PHOTO.jpg", "photo.jpg"],
    ["https://a.test/dir/", "dir"],
    ["/relative/Pic.PNG", "/relative/pic.png"],
  ])("%s has key %s", (url, key) => {
    expect(imageKey(url)).toBe(key);
  });
});

describe("content images", () => {
  it.each([
    ["none", "", []],
    [
      "lazy attributes before src",
      `<img src="https://a.test/s.jpg" data-lazy-src="https://a.test/lazy.jpg">`,
      ["https://a.test/lazy.jpg", "https://a.test/s.jpg"],
    ],
    [
      "first srcset token, then the bare URLs",
      `<IMG SRCSET='https://a.test/a.jpg 1x, https://a.test/b.jpg 2x'>`,
      ["https://a.test/a.jpg", "https://a.test/b.jpg"],
    ],
    [
      "data URI skipped for the next pattern",
      `<img data-src="data:image/png;base64,AA" src="https://a.test/real.png">`,
      ["https://a.test/real.png"],
    ],
    ["only data URIs", `<img src="data:image/gif;base64,R0">`, []],
    ["url= attribute", `<div style="x" data-bg url="https://a.test/bg.webp"></div>`, ["https://a.test/bg.webp"]],
    ["url= without picture extension", `<a url="https://a.test/page.html">`, []],
    ["bare URL with query", `see https://a.test/p/one.jpeg?w=10&h=2 now`, ["https://a.test/p/one.jpeg?w=10&h=2"]],
    ["bare URL cut after the last extension", `https://a.test/a.png/b.gifxyz`, ["https://a.test/a.png/b.gif"]],
    [
      "size variants of one picture once",
      `<img src="https://a.test/photo-300x200.jpg"><img src="https://b.test/photo_1024x768.jpg"> https://c.test/PHOTO.jpg`,
      ["https://a.test/photo-300x200.jpg"],
    ],
    ["img tag without end", `<img src="https://a.test/x.jpg"`, ["https://a.test/x.jpg"]],
  ])("%s", (_name, html, expected) => {
    expect(extractContentImages(html)).toEqual(expected);
  });

  // The reference patterns, usable only on short inputs.
  function reference(html: string): string[] {
    const out: string[] = [];
    for (const tag of html.match(/<img[^>]*>/gi) ?? []) {
      for (const [name, first] of [
        ["data-lazy-src", false],
        ["data-src", false],
        ["data-original", false],
        ["data-srcset", true],
        ["srcset", true],
        ["src", false],
      ] as const) {
        const m = new RegExp(first ? `${name}=["']([^"'\\s,]*)` : `${name}=["']([^"']*)["']`, "i").exec(tag);
        if (m && m[1] && !m[1].toLowerCase().startsWith("data:")) {
          out.push(m[1]);
          break;
        }
      }
    }
    for (const m of html.matchAll(/url=["']([^"']*)["']/gi)) if (/\.(jpe?g|png|gif|webp)/i.test(m[1])) out.push(m[1]);
    for (const m of html.matchAll(/https?:\/\/[^"'\s<>]+\.(?:jpe?g|png|gif|webp)(?:\?[^"'\s<>]*)?/gi)) out.push(m[0]);
    const keys = new Set<string>();
    return out.filter((u) => {
      if (!u || u.toLowerCase().startsWith("data:")) return false;
      const k = imageKey(u);
      if (keys.has(k)) return false;
      keys.add(k);
      return true;
    });
  }

  it("agrees with the plain patterns on random markup", () => {
    const parts = [
      "<img ",
      "src=",
      "srcset=",
      "data-src=",
      "url=",
      '"',
      "'",
      " ",
      ">",
      "http://",
      "https://",
      "a.test/",
      "x",
      ".jpg",
      ".PNG",
      "?q=1",
      ",",
      "data:",
      "-10x20",
      "\n",
    ];
    let seed = 7;
    const rand = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed % n);
    for (let round = 0; round < 3000; round++) {
      const html = Array.from({ length: 1 + rand(25) }, () => parts[rand(parts.length)]).join("");
      expect(extractContentImages(html), html).toEqual(reference(html));
    }
  });

  // Each of these makes a backtracking pattern quadratic: at a megabyte such
  // a scan runs for minutes, a single pass for well under a second.
  it("scans crafted content of a megabyte in one pass", { timeout: 30_000 }, () => {
    const crafted = ["http://a".repeat(125_000), "url='".repeat(200_000), "<img src='".repeat(100_000) + ">"];
    for (const html of crafted) expect(extractContentImages(html).length).toBeLessThanOrEqual(1);
  });
});

describe("primary image", () => {
  it.each([
    [
      "own image first",
      { imageUrl: "https://a.test/own.jpg", content: `<img src="https://a.test/c.jpg">` },
      "https://a.test/own.jpg",
    ],
    ["content image", { content: `<p><img src="https://a.test/c.jpg"></p>` }, "https://a.test/c.jpg"],
    ["og-only ignores content", { imageExtraction: "og-only", content: `<img src="https://a.test/c.jpg">` }, null],
    ["no content", { content: "" }, null],
  ])("%s", (_name, item, expected) => {
    expect(primaryImage(item)).toBe(expected);
  });
});
