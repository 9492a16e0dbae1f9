import { describe, expect, it } from "vitest";
import { extractInstagramEmbeds, extractYouTubeEmbeds, readerBlock } from "./embeds";
import { decodeEntities } from "./entities";
import { galleryImages, heroUrl, readerPrimaryImage } from "./images";
import { articleLinkTarget } from "./links";
import { buildReaderParagraphs, snippetText } from "./paragraphs";
import { removeRelatedStories } from "./related-stories";

describe("decodeEntities", () => {
  it.each([
    ["decimal", "caf&#233;", "café"],
    ["hex in either case", "&#x41;&#X42;&#x1F600;", "AB😀"],
    ["leading zeros", "&#0000065;", "A"],
    ["zero", "a&#0;b", "a\uFFFDb"],
    ["surrogate", "&#xD800;&#57343;", "\uFFFD\uFFFD"],
    ["past U+10FFFF", "&#x110000;&#99999999999999999999;", "\uFFFD\uFFFD"],
    ["Windows-1252 range", "&#150;&#146;&#128;", "–’€"],
    [
      "named",
      "&nbsp;&lt;&gt;&quot;&apos;&hellip;&mdash;&ndash;&rsquo;&lsquo;&rdquo;&ldquo;&copy;&reg;&trade;",
      " <>\"'…—–’‘”“©®™",
    ],
    ["amp before lt, so double encoding decodes", "&amp;lt;b&amp;gt;", "<b>"],
    ["decimal before hex", "&#38;#x41;", "A"],
    ["named only in lower case", "&AMP; &Lt;", "&AMP; &Lt;"],
    ["unknown and unterminated", "&foo; &#12 &#x;", "&foo; &#12 &#x;"],
  ])("%s", (_name, text, expected) => {
    expect(decodeEntities(text)).toBe(expected);
  });
});

describe("removeRelatedStories", () => {
  it.each([
    ["no block", "<p>a</p>", "<p>a</p>"],
    [
      "nested divs removed whole",
      `<p>a</p><div class="injected-related-story"><div><div>x</div></div></div><p>b</p>`,
      "<p>a</p><p>b</p>",
    ],
    [
      "two blocks",
      `<div class="injected-related-story">1</div>mid<div class="injected-related-story">2</div>end`,
      "midend",
    ],
    ["mark without a div before it", `injected-related-story<div>x</div>`, "injected-related-story<div>x</div>"],
    [
      "unclosed block stays",
      `<div class="injected-related-story"><div>x</div>`,
      `<div class="injected-related-story"><div>x</div>`,
    ],
    [
      "earlier cuts kept when a later block never closes",
      `<div class="injected-related-story">1</div>ok<div class="injected-related-story">`,
      `ok<div class="injected-related-story">`,
    ],
    [
      "outer div reached after an inner cut",
      `<div id="o"><div class="injected-related-story">1</div><p>x injected-related-story</p></div>tail`,
      "tail",
    ],
  ])("%s", (_name, html, expected) => {
    expect(removeRelatedStories(html)).toBe(expected);
  });
});

describe("embeds", () => {
  it.each([
    [
      "YouTube iframe, id taken once",
      `<p>a</p><iframe width="5" src="https://www.youtube.com/embed/abc_D-1?rel=0" frameborder="0"></iframe><iframe src="http://youtube-nocookie.com/embed/abc_D-1"> </iframe>`,
      `<p>a</p>\n{{YOUTUBE:abc_D-1}}\n\n{{YOUTUBE:abc_D-1}}\n`,
      ["abc_D-1"],
    ],
    [
      "id with pattern characters matched as text",
      `<iframe src="https://youtube.com/embed/a(b*"></iframe>`,
      `\n{{YOUTUBE:a(b*}}\n`,
      ["a(b*"],
    ],
    [
      "other host ignored",
      `<iframe src="https://evil.test/embed/x"></iframe>`,
      `<iframe src="https://evil.test/embed/x"></iframe>`,
      [],
    ],
    [
      "iframe with content other than space kept",
      `<iframe src="https://youtube.com/embed/x">fallback</iframe>`,
      `<iframe src="https://youtube.com/embed/x">fallback</iframe>`,
      ["x"],
    ],
    ["tags in upper case", `<IFRAME SRC="https://youtube.com/embed/Q"></IFRAME>`, `\n{{YOUTUBE:Q}}\n`, ["Q"]],
  ])("%s", (_name, html, text, ids) => {
    expect(extractYouTubeEmbeds(html)).toEqual({ text, ids });
  });

  it.each([
    [
      "first blockquote of a code only",
      `<blockquote class="instagram-media" data-instgrm-permalink="https://www.instagram.com/p/Cx1(*/?utm=1"><a>x</a></blockquote>` +
        `<blockquote class="instagram-media" data-instgrm-permalink="https://instagram.com/p/Cx1(*/"></blockquote>`,
      `\n{{INSTAGRAM:Cx1(*}}\n<blockquote class="instagram-media" data-instgrm-permalink="https://instagram.com/p/Cx1(*/"></blockquote>`,
      ["Cx1(*"],
    ],
    [
      "class must come before the permalink",
      `<blockquote data-instgrm-permalink="https://instagram.com/p/A1/" class="instagram-media"></blockquote>`,
      `<blockquote data-instgrm-permalink="https://instagram.com/p/A1/" class="instagram-media"></blockquote>`,
      ["A1"],
    ],
  ])("%s", (_name, html, text, ids) => {
    expect(extractInstagramEmbeds(html)).toEqual({ text, ids });
  });

  it.each([
    ["{{YOUTUBE:ab-1}} and {{INSTAGRAM:C2}}", { kind: "youtube", id: "ab-1" }],
    ["x {{INSTAGRAM:C2}} {{INSTAGRAM:C3}}", { kind: "instagram", code: "C2" }],
    ["{{YOUTUBE:a(b*}}", { kind: "html", html: "{{YOUTUBE:a(b*}}" }],
  ])("block of %s", (paragraph, block) => {
    expect(readerBlock(paragraph)).toEqual(block);
  });
});

const LINK = `rel="noopener noreferrer" data-external-link="true" style="cursor: pointer;"`;

describe("buildReaderParagraphs", () => {
  it.each([
    ["paragraphs split, trimmed, empties dropped", "<p> one </p>\n \n<div>two</div>", ["<p> one </p>", "two"]],
    [
      "repeat of the piece before dropped",
      "<p>same</p><p>same</p><p>other</p><p>same</p>",
      ["<p>same</p>", "<p>other</p>", "<p>same</p>"],
    ],
    ["line breaks", "a<br>b<br/>c<br />d<br class=x>e", ['a\nb\nc\nd<br class="x">e']],
    [
      "headings, items and quotes end paragraphs",
      "<h2>T</h2><ul><li>1</li><li>2</li></ul><blockquote>q</blockquote>",
      ["T", "1", "2", "<blockquote>q</blockquote>"],
    ],
    [
      "script, style, video and images removed",
      "<p>a<script>x()</script><style>p{}</style><video><source></video><img src=x.jpg>b</p>",
      ["<p>ab</p>"],
    ],
    [
      "figure tags dropped, caption text kept",
      "<figure><picture>P</picture><figcaption>cap</figcaption></figure>",
      ["Pcap"],
    ],
    [
      "allowed tags and attributes only",
      `<p><strong class="k">s</strong> <em id="i">e</em> <u>u</u> <span onclick="x()">n</span></p>`,
      [`<p><strong class="k">s</strong> <em>e</em> u <span>n</span></p>`],
    ],
    [
      "style dropped from kept tags, links keep only their own",
      `<p style="position:fixed;inset:0">p <span style="color:red">s</span> <a href="/x" style="top:0">l</a></p>`,
      [`<p>p <span>s</span> <a data-href="/x" ${LINK}>l</a></p>`],
    ],
    [
      "links rewritten",
      `<a href="/rel" target="_blank">r</a> <a>n</a>`,
      [`<a data-href="/rel" ${LINK}>r</a> <a ${LINK}>n</a>`],
    ],
    ["javascript link loses its target", `<a href="javascript:alert(1)">j</a>`, [`<a ${LINK}>j</a>`]],
    [
      "entity-encoded markup decoded, then sanitised",
      "&lt;b&gt;x&lt;img src=1 onerror=alert(1)&gt;&lt;/b&gt;",
      ["<b>x</b>"],
    ],
    [
      "YouTube embed in its own paragraph",
      `<p>intro</p><iframe src="https://youtube.com/embed/vid"></iframe><p>after</p>`,
      ["<p>intro</p>", "{{YOUTUBE:vid}}\n<p>after</p>"],
    ],
    [
      "related stories removed",
      `<b>a</b><div class="injected-related-story"><p>rel</p></div><b>b</b>`,
      ["<b>a</b><b>b</b>"],
    ],
    ["empty", "", []],
  ])("%s", (_name, html, expected) => {
    expect(buildReaderParagraphs(html)).toEqual(expected);
  });

  // Markers are text a feed can write anywhere, attribute values included;
  // each piece is sanitised on its own, so the tail of a cut attribute can
  // never become an element.
  it.each([
    `<a href="x{{PARA}}<img src=x onerror=alert(1)>">t</a>`,
    `<span class="{{PARA}}<svg onload=alert(1)>"></span>`,
    `<p title="</p><img src=x onerror=alert(1)>">t</p>`,
    `<p class="</p><img src=x onerror=alert(1)>">t</p>`,
    `<b class="x{{PARA}}<img src=x onerror=alert(1)>">t</b>`,
    `<a href="{{PARA}}"><script>alert(1)</script>`,
    `<span class="a{{BR}}b" data-x="{{PARA}}<iframe src=javascript:alert(1)>">x</span>`,
  ])("marker inside an attribute: %s", (html) => {
    const host = document.createElement("div");
    for (const piece of buildReaderParagraphs(html)) {
      host.innerHTML = piece;
      for (const el of host.querySelectorAll("*")) {
        expect(["A", "B", "STRONG", "I", "EM", "P", "BR", "SPAN", "BLOCKQUOTE"]).toContain(el.tagName);
        for (const attr of el.getAttributeNames()) expect(attr).not.toMatch(/^on/);
      }
    }
  });
});

describe("snippetText", () => {
  it.each([
    [undefined, ""],
    ["<b>bold</b> &amp;lt;script&amp;gt;", "bold <script>"],
    ["&lt;img src=x onerror=alert(1)&gt;", "<img src=x onerror=alert(1)>"],
  ])("%s", (snippet, text) => {
    expect(snippetText(snippet)).toBe(text);
  });
});

describe("hero and gallery", () => {
  const images = `<img src="https://a.test/1.jpg"><img src="https://a.test/2-300x200.jpg"><img src="https://a.test/3.jpg"><img src="https://a.test/4.jpg"><img src="https://a.test/5.jpg">`;
  it.each([
    ["own picture first", { imageUrl: "https://a.test/own.jpg", cleaned: images }, "https://a.test/own.jpg"],
    ["first content image", { cleaned: images }, "https://a.test/1.jpg"],
    ["og-only sources ignore content", { imageExtraction: "og-only", cleaned: images }, null],
    ["no content", { cleaned: null }, null],
  ])("primary: %s", (_name, source, expected) => {
    expect(readerPrimaryImage(source)).toBe(expected);
  });

  it.each([
    ["no own picture: second to fourth", { cleaned: images }, ["2-300x200", "3", "4"]],
    [
      "own picture dropped by key, first three of the rest",
      { imageUrl: "https://cdn.test/2.jpg", cleaned: images },
      ["1", "3", "4"],
    ],
    ["none", { cleaned: null }, []],
  ])("gallery: %s", (_name, source, expected) => {
    expect(galleryImages(source)).toEqual(expected.map((n) => `https://a.test/${n}.jpg`));
  });

  it.each([
    ["primary", "p", false, "og", "p"],
    ["Open Graph without primary", null, false, "og", "og"],
    ["Open Graph after primary failed", "p", true, "og", "og"],
    ["nothing after primary failed without Open Graph", "p", true, undefined, null],
    ["none", null, false, undefined, null],
  ] as const)("hero: %s", (_name, primary, failed, og, expected) => {
    expect(heroUrl(primary, failed, og)).toBe(expected);
  });
});

describe("article links", () => {
  it.each([
    ["/story?x=1", "https://news.test/a/b", "https://news.test/story?x=1"],
    ["next", "https://news.test/a/b", "https://news.test/a/next"],
    ["mailto:ed@news.test", "https://news.test/", "mailto:ed@news.test"],
    ["javascript:alert(1)", "https://news.test/", null],
    ["data:text/html,x", "https://news.test/", null],
    ["file:///etc/passwd", "https://news.test/", null],
    ["/relative", "", null],
    ["https://other.test/", "not a url", null],
  ])("%s from %s", (href, base, expected) => {
    expect(articleLinkTarget(href, base || undefined)).toBe(expected);
  });
});
