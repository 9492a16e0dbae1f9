// The reader and the in-page player against the real core, with feeds,
// pictures and audio served on loopback.
import type { BrowserContext, Page } from "@playwright/test";
import { expect, withFeeds } from "./support/fixtures";
import type { CoreServer } from "./support/core-server";
import type { FeedServer } from "./support/feed-server";
import { solidPng, toneMp3 } from "./support/media";
import { actAsShell } from "./support/shell";

const STORY = "Reader story with pictures";
const PODCAST = "Podcast episode forty two";
const MISSING = "Podcast episode without file";
const NOT_AUDIO = "Podcast episode answering a page";
const HUGE = "Megabyte long read";

function fixtures(feeds: FeedServer) {
  const o = feeds.origin;
  const now = Date.now();
  const at = (minutes: number) => new Date(now - minutes * 60_000);
  feeds.files.set("/broken/hero.jpg", { status: 404 });
  feeds.files.set("/img/article/music/reader/story.png", { type: "image/png", body: solidPng(960, 540, "steelblue") });
  for (const [n, color] of [
    [1, "coral"],
    [2, "seagreen"],
    [3, "goldenrod"],
  ] as const) {
    feeds.files.set(`/img/gallery-${n}.png`, { type: "image/png", body: solidPng(640, 360, color) });
  }
  feeds.files.set("/audio/episode.mp3", { type: "audio/mpeg", body: toneMp3(40) });
  feeds.files.set("/audio/missing.mp3", { status: 404 });
  feeds.files.set("/audio/page.mp3", { type: "text/html", body: "<html><body>Not here</body></html>" });
  const story = [
    `<p>The opening paragraph of a story that is long enough to be read in full, not as its snippet.</p>`,
    `<img src="${o}/broken/hero.jpg">`,
    `<p>Read <a href="/related/piece?ref=feed">the related piece</a> or write to <a href="mailto:desk@news.test">the desk</a>.</p>`,
    `<iframe width="560" src="https://www.youtube.com/embed/abcDEF12345?rel=0"></iframe>`,
    `<p>Between the two embeds.</p>`,
    `<blockquote class="instagram-media" data-instgrm-permalink="https://www.instagram.com/p/Cpost123/"><p>A post</p></blockquote>`,
    `<p>After the embeds, <strong>strong</strong> and <em>emphasis</em>.</p>`,
    `<div class="injected-related-story"><div><p>Related teaser</p></div></div>`,
    `<figure><img src="${o}/img/gallery-1.png"><figcaption>One</figcaption></figure>`,
    `<img src="${o}/img/gallery-2.png"><img src="${o}/img/gallery-3.png">`,
  ].join("\n");
  const paragraph = (n: number) => `<p>Paragraph ${n}: ${"a long read keeps going with more words ".repeat(12)}</p>`;
  feeds.add(
    "music",
    "Stereogum",
    { title: STORY, path: "/article/music/reader/story", pubDate: at(1), description: story },
    {
      title: PODCAST,
      path: "/article/music/reader/pod",
      pubDate: at(2),
      description: "<p>An episode.</p>",
      enclosure: { url: `${o}/audio/episode.mp3`, type: "audio/mpeg" },
    },
    {
      title: MISSING,
      path: "/article/music/reader/missing",
      pubDate: at(3),
      description: "<p>Gone.</p>",
      enclosure: { url: `${o}/audio/missing.mp3`, type: "audio/mpeg" },
    },
    {
      title: NOT_AUDIO,
      path: "/article/music/reader/page",
      pubDate: at(4),
      description: "<p>A page.</p>",
      enclosure: { url: `${o}/audio/page.mp3`, type: "audio/mpeg" },
    },
    {
      title: HUGE,
      path: "/article/music/reader/huge",
      pubDate: at(5),
      description: Array.from({ length: 2000 }, (_, n) => paragraph(n)).join("") + "<p>The very end.</p>",
    },
  );
}

const test = withFeeds({ perSource: 3, prepare: fixtures });

test.describe.configure({ timeout: 120_000 });

/** Embeds are answered locally; nothing else may leave loopback. */
async function stayLocal(context: BrowserContext) {
  await context.route(/^https:\/\/www\.(youtube|instagram)\.com\//, (route) =>
    route.fulfill({
      contentType: "text/html",
      body: `<body style="margin:0;background:#333;color:#eee;font:16px sans-serif;display:grid;place-items:center;height:100vh">embedded player</body>`,
    }),
  );
  await context.route(
    (url) =>
      !/^(127\.0\.0\.1|localhost)$/.test(url.hostname) &&
      url.protocol.startsWith("http") &&
      !/youtube|instagram/.test(url.hostname),
    (route) => route.abort(),
  );
}

async function openApp(page: Page, core: CoreServer) {
  await stayLocal(page.context());
  await actAsShell(page, { coreUrl: core.url });
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.goto("/app");
  await cardsShown(page);
}

/** The first page of the category, which a busy machine may take a while to fetch. */
const cardsShown = (page: Page) => expect(page.getByTestId("item-card").first()).toBeVisible({ timeout: 60_000 });

const opened = (page: Page) => page.evaluate(() => (window as unknown as { __openedUrls: string[] }).__openedUrls);
const card = (page: Page, title: string) => page.getByTestId("item-card").filter({ hasText: title });

test("opens an article from its card: hero fallback, embeds, gallery, links, copy, and closing leaves it unread", async ({
  page,
  feedCore,
  feeds,
  context,
  baseURL,
}, testInfo) => {
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: baseURL });
  await openApp(page, feedCore);
  const link = `${feeds.origin}/article/music/reader/story`;
  await card(page, STORY).getByRole("button", { name: STORY }).click();
  const reader = page.getByTestId("reader");
  await expect(reader).toBeVisible();
  await expect(reader.getByTestId("reader-body").getByRole("heading", { name: STORY })).toBeVisible();

  // The content's first picture is broken; the page's Open Graph image takes its place.
  const hero = reader.getByTestId("reader-hero").locator("img");
  await expect(hero).toHaveAttribute("src", `${feeds.origin}/img/article/music/reader/story.png`);
  await expect(hero).toBeVisible();
  await expect(reader.getByTestId("reader-gallery").locator("img")).toHaveCount(3);
  await expect(reader.getByTitle("YouTube video")).toHaveAttribute("src", "https://www.youtube.com/embed/abcDEF12345");
  await expect(reader.getByTitle("Instagram embed")).toHaveAttribute(
    "src",
    "https://www.instagram.com/p/Cpost123/embed/captioned/",
  );
  await expect(reader.getByTestId("reader-text")).not.toContainText("Related teaser");
  // Read Later and boards act on the page's records.
  await reader.getByRole("button", { name: "Add to Read Later" }).click();
  await expect(reader.getByRole("button", { name: "Remove from Read Later" })).toHaveAttribute("aria-pressed", "true");
  await expect(reader.getByText("Saved to: Read Later")).toBeVisible();
  await reader.getByRole("button", { name: "Remove from Read Later" }).click();
  await expect(reader.getByRole("button", { name: "Add to Read Later" })).toHaveAttribute("aria-pressed", "false");
  await expect(reader.getByText("Saved to: Read Later")).toBeHidden();
  await reader.getByRole("button", { name: "Save to board" }).click();
  await expect(page.getByRole("menuitem", { name: "Create new board" })).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(reader).toBeVisible();

  await reader.getByRole("button", { name: "Copy link" }).click();
  await expect(reader.getByRole("button", { name: "Copied!" })).toBeVisible();
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(link);
  await expect(reader.getByRole("button", { name: "Copy link" })).toBeVisible({ timeout: 5000 });

  const before = page.url();
  await reader.getByText("the related piece").click();
  await reader.getByText("the desk").click();
  await reader.getByRole("button", { name: "Visit Website" }).click();
  await expect
    .poll(() => opened(page))
    .toEqual([`${feeds.origin}/related/piece?ref=feed`, "mailto:desk@news.test", link]);
  expect(page.url()).toBe(before);

  await reader.getByTestId("reader-body").evaluate((el) => el.scrollTo(0, 0));
  await page.screenshot({ path: testInfo.outputPath("reader-light.png") });
  await page.emulateMedia({ colorScheme: "dark" });
  await reader.getByTestId("reader-body").evaluate((el) => el.scrollTo(0, el.scrollHeight));
  await page.screenshot({ path: testInfo.outputPath("reader-dark-gallery.png") });
  await page.emulateMedia({ colorScheme: "light" });

  await page.keyboard.press("Escape");
  await expect(reader).toBeHidden();
  await expect(card(page, STORY)).not.toHaveAttribute("data-read", /.*/);
  await page.reload();
  await cardsShown(page);
  await expect(card(page, STORY)).not.toHaveAttribute("data-read", /.*/);
});

test("opens an article from the title-only view and a megabyte article", async ({ page, feedCore }) => {
  await openApp(page, feedCore);
  await page.getByRole("button", { name: "Options" }).click();
  await page.getByRole("menuitem", { name: "View" }).click();
  await page.getByRole("menuitemradio", { name: "Title Only" }).click();
  const row = page.getByTestId("title-row").filter({ hasText: STORY });
  await row.getByRole("button", { name: STORY }).click();
  const reader = page.getByTestId("reader");
  await expect(reader.getByTestId("reader-text")).toContainText("The opening paragraph");
  await reader.getByRole("button", { name: "Close" }).first().click();
  await expect(reader).toBeHidden();

  await page.getByTestId("title-row").filter({ hasText: HUGE }).getByRole("button", { name: HUGE }).click();
  await expect(reader.getByTestId("reader-text")).toContainText("The very end.");
  await expect(reader.getByTestId("reader-text").locator("> div")).toHaveCount(2001);
});

const audio = (page: Page) =>
  page.evaluate(() => {
    const el = document.querySelector("audio")!;
    return { paused: el.paused, time: el.currentTime, volume: el.volume, src: el.currentSrc };
  });

test("plays an enclosure from its card; pause, seek, volume, mute and close from the bar", async ({
  page,
  feedCore,
  feeds,
}, testInfo) => {
  await openApp(page, feedCore);
  const podcast = card(page, PODCAST);
  await podcast.getByRole("button", { name: "Play audio" }).click();
  const bar = page.getByTestId("audio-player-bar");
  await expect(bar).toContainText(PODCAST);
  await expect(bar).toContainText("Stereogum");
  await expect.poll(async () => (await audio(page)).time, { timeout: 20_000 }).toBeGreaterThan(0.5);
  expect((await audio(page)).src).toBe(`${feeds.origin}/audio/episode.mp3`);
  await expect(bar.getByTestId("total")).toHaveText("0:40");
  await expect(podcast.getByRole("button", { name: "Pause audio" })).toBeVisible();
  await page.screenshot({ path: testInfo.outputPath("audio-bar.png") });

  await bar.getByRole("button", { name: "Pause" }).click();
  await expect.poll(async () => (await audio(page)).paused).toBe(true);
  await expect(podcast.getByRole("button", { name: "Play audio" })).toBeVisible();

  const seek = bar.getByRole("slider", { name: "Seek" });
  const from = (await audio(page)).time;
  await seek.focus();
  await page.keyboard.press("PageUp");
  await expect.poll(async () => (await audio(page)).time).toBeGreaterThanOrEqual(Math.floor(from) + 10);
  await expect(bar.getByTestId("elapsed")).toHaveText(/^0:1\d$/);

  await bar.getByRole("button", { name: "Mute" }).hover();
  const volume = page.getByRole("slider", { name: "Volume" });
  await expect(volume).toBeVisible();
  await volume.focus();
  for (let i = 0; i < 5; i++) await page.keyboard.press("PageDown");
  await expect.poll(async () => (await audio(page)).volume).toBeCloseTo(0.5);
  await bar.getByRole("button", { name: "Mute" }).click();
  await expect.poll(async () => (await audio(page)).volume).toBe(0);
  await bar.getByRole("button", { name: "Unmute" }).click();
  await expect.poll(async () => (await audio(page)).volume).toBeCloseTo(0.5);

  await bar.getByRole("button", { name: "Play", exact: true }).click();
  await expect.poll(async () => (await audio(page)).paused).toBe(false);
  await bar.getByRole("button", { name: "Close player" }).click();
  await expect(bar).toBeHidden();
  expect((await audio(page)).paused).toBe(true);
});

test("an enclosure that answers 404 or a page shows the stopped state and is logged once", async ({
  page,
  feedCore,
}) => {
  const warnings: string[] = [];
  page.on("console", (m) => {
    if (m.type() === "warning" && m.text().startsWith("[Audio]")) warnings.push(m.text());
  });
  await openApp(page, feedCore);
  const bar = page.getByTestId("audio-player-bar");
  for (const [title, n] of [
    [MISSING, 1],
    [NOT_AUDIO, 2],
  ] as const) {
    await card(page, title).getByRole("button", { name: "Play audio" }).click();
    await expect(bar).toContainText(title);
    await expect(bar.getByRole("button", { name: "Play", exact: true })).toBeVisible();
    await expect(card(page, title).getByRole("button", { name: "Play audio" })).toBeVisible();
    await expect.poll(() => warnings.length).toBe(n);
  }
  await bar.getByRole("button", { name: "Close player" }).click();
  await expect(bar).toBeHidden();
});
