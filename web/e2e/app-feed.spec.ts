// The application page's main road against the real core, whose built-in
// sources are served by a local feed server.
import type { Page, Request } from "@playwright/test";
import { expect, withFeeds } from "./support/fixtures";
import type { CoreServer } from "./support/core-server";
import { actAsShell } from "./support/shell";
import { CATEGORIES, CATEGORY_FEEDS } from "../features/categories/categories";

// Music answers late, so the page's own first load starts while the
// start-up preload of music is still out and fixes its anchor.
const test = withFeeds({ perSource: 10, delayMs: { music: 400 } });

interface FeedCall {
  category: string;
  limit?: number;
  offset?: number;
  sources?: string[];
  anchorTime?: string;
}

/** Records every fetch_feeds call the page makes. */
function recordFeedCalls(page: Page): FeedCall[] {
  const calls: FeedCall[] = [];
  page.on("request", (request: Request) => {
    if (!request.url().endsWith("/invoke")) return;
    const body = JSON.parse(request.postData() ?? "{}");
    if (body.cmd === "fetch_feeds") calls.push(body.args);
  });
  return calls;
}

async function openApp(page: Page, core: CoreServer) {
  await actAsShell(page, { coreUrl: core.url });
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto("/app");
}

const main = (page: Page) => page.getByTestId("main-column");
const scrollToEnd = (page: Page) => main(page).evaluate((el) => el.scrollTo(0, el.scrollHeight));

test.describe.configure({ timeout: 120_000 });

test("the page's source names are the core's, in table order", async ({ page, feedCore }) => {
  await actAsShell(page, { coreUrl: feedCore.url });
  await page.goto("/app");
  for (const category of CATEGORIES) {
    const answer = await page.evaluate(
      (c) => window.__KOLVEX__!.core.invoke("fetch_feeds", { category: c, limit: 1 }),
      category,
    );
    expect((answer as { data: { sources: string[] } }).data.sources, category).toEqual(
      CATEGORY_FEEDS[category].map((s) => s.name),
    );
  }
});

test("first start shows the splash with the version, then the page on Music", async ({ page, feedCore }) => {
  await openApp(page, feedCore);
  const splash = page.getByTestId("splash-screen");
  await expect(splash.getByRole("heading", { name: "KOLVEX" })).toBeVisible();
  await expect(page.getByRole("navigation", { name: "Sidebar" })).toHaveCount(0);
  await expect(splash.getByText("v0.1.18")).toBeVisible();

  await expect(splash).toHaveCount(0);
  await expect(page.getByRole("heading", { name: "Music" })).toBeVisible();
  await expect(page.getByRole("button", { name: "Music", exact: true })).toHaveAttribute("aria-current", "page");
  await expect(page.getByTestId("item-card").first()).toBeVisible();
});

test("pages a category under one anchor, pulls in newer items, and restores view and place", async ({
  page,
  feedCore,
  feeds,
}) => {
  const calls = recordFeedCalls(page);
  await openApp(page, feedCore);
  await expect(page.getByTestId("item-card").first()).toBeVisible();
  // The start-up preload: music's first page, without sources or anchor.
  expect(calls[0]).toEqual({ category: "music", limit: 20, offset: 0 });

  await expect(async () => {
    await scrollToEnd(page);
    expect(calls.filter((c) => c.category === "music" && (c.offset ?? 0) > 0).length).toBeGreaterThanOrEqual(2);
  }).toPass();
  const music = calls.slice(1).filter((c) => c.category === "music");
  // The first page may be asked before the preload's answer brings an anchor
  // (a slow start); every later page keeps the one anchor.
  const paged = music.filter((c) => (c.offset ?? 0) > 0);
  const anchor = paged[0].anchorTime;
  expect(anchor).toBeTruthy();
  expect(paged.slice(0, 2).map((c) => [c.offset, c.anchorTime])).toEqual([
    [20, anchor],
    [40, anchor],
  ]);
  expect(music.filter((c) => c.offset === 0 && c.anchorTime !== undefined && c.anchorTime !== anchor)).toHaveLength(0);
  expect(music.filter((c) => c.offset === 20)).toHaveLength(1);

  // Newer items appear at the source once the pages asked for so far are in;
  // the next page counts them.
  await expect(page.getByText("Loading more...")).toHaveCount(0);
  feeds.publish("music", "Stereogum", 2);
  await expect(async () => {
    await scrollToEnd(page);
    await expect(page.getByRole("button", { name: "2 new items" })).toBeVisible({ timeout: 1000 });
  }).toPass();
  expect(calls.at(-1)).toMatchObject({ anchorTime: anchor });
  expect(calls.at(-1)!.offset).toBeGreaterThanOrEqual(60);
  const beforePill = calls.length;
  await page.getByRole("button", { name: "2 new items" }).click();
  await expect(page.getByTestId("item-card").first()).toContainText("Stereogum fresh news");
  const reload = calls.findIndex((c, i) => i >= beforePill && c.offset === 0);
  expect(reload).toBeGreaterThanOrEqual(0);
  expect(calls.slice(reload).every((c) => c.anchorTime === undefined)).toBe(true);
  await expect(page.getByRole("button", { name: /new item/ })).toHaveCount(0);

  // Another category fixes its own anchor with the answer to its first page;
  // coming back within the cache's lifetime asks for nothing.
  await page.getByRole("button", { name: "TV Shows" }).click();
  await expect(page.getByTestId("category-feed-view").getByRole("heading", { name: "TV Shows" })).toBeVisible();
  await expect(page.getByTestId("item-card").first()).toContainText(/Deadline|TVLine|ScreenRant|The Wrap|Variety TV/);
  const tv = calls.filter((c) => c.category === "tv");
  expect(tv[0]).toMatchObject({ offset: 0 });
  expect(tv[0].anchorTime).toBeUndefined();
  const afterTv = calls.length;
  await page.getByRole("button", { name: "Music" }).click();
  await expect(page.getByTestId("item-card").first()).toContainText("Stereogum fresh news");
  expect(calls.slice(afterTv).filter((c) => c.category === "music" && c.offset === 0)).toHaveLength(0);

  // Title-only view asks for 50 a page.
  await page.getByTestId("category-feed-view").getByRole("button", { name: "Options" }).click();
  await page.getByRole("menuitem", { name: "View" }).click();
  await page.getByRole("menuitemradio", { name: "Title Only" }).click();
  await expect(page.getByTestId("title-row").first()).toBeVisible();

  // Narrow music to all sources but Pitchfork and Billboard.
  await page.getByTestId("category-feed-view").getByRole("button", { name: "Options" }).click();
  await page.getByRole("menuitem", { name: /Sources/ }).click();
  await expect(page.getByRole("menuitem", { name: /Sources/ })).toContainText("14/14");
  await page.getByRole("menuitemcheckbox", { name: "Pitchfork" }).click();
  await expect(page.getByRole("menuitem", { name: /Sources/ })).toContainText("13/14");
  await page.getByRole("menuitemcheckbox", { name: "Billboard" }).click();
  await expect(page.getByRole("menuitem", { name: /Sources/ })).toContainText("12/14");
  await page.keyboard.press("Escape");
  await page.keyboard.press("Escape");
  await expect(async () => {
    const last = calls.at(-1)!;
    expect(last.sources).toHaveLength(12);
    expect(last.sources).not.toContain("Pitchfork");
    expect(last.limit).toBe(50);
  }).toPass();
  await expect(page.getByTestId("title-row").filter({ hasText: "Pitchfork report" })).toHaveCount(0);

  await page.getByRole("button", { name: "Games" }).click();
  await expect(page.getByTestId("category-feed-view").getByRole("heading", { name: "Games" })).toBeVisible();
  await page.reload();
  await expect(page.getByTestId("category-feed-view").getByRole("heading", { name: "Games" })).toBeVisible();
  await expect(page.getByTestId("title-row").first()).toBeVisible();
  await expect(page.getByRole("button", { name: "Games" })).toHaveAttribute("aria-current", "page");
  await page.getByRole("button", { name: "Music" }).click();
  await page.getByTestId("category-feed-view").getByRole("button", { name: "Options" }).click();
  await page.getByRole("menuitem", { name: /Sources/ }).click();
  await expect(page.getByRole("menuitem", { name: /Sources/ })).toContainText("12/14");
});

test("the compact header shows only past 64 px, on top of the list, and its controls act", async ({
  page,
  feedCore,
}) => {
  const calls = recordFeedCalls(page);
  await openApp(page, feedCore);
  await expect(page.getByTestId("item-card").first()).toBeVisible();
  const header = page.getByTestId("sticky-header");
  const scrollTo = (y: number) => main(page).evaluate((el, top) => el.scrollTo(0, top), y);

  // Strictly past the threshold: each step waits for the bar to follow.
  for (const [top, shown] of [
    [65, true],
    [64, false],
    [400, true],
    [1, false],
  ] as const) {
    await scrollTo(top);
    await expect(header).toHaveAttribute("data-shown", String(shown));
  }
  await expect(header.getByRole("button", { name: "Refresh" })).not.toBeVisible();

  await scrollTo(400);
  await expect(header).toHaveAttribute("data-shown", "true");
  await expect(header).toHaveCSS("opacity", "1");
  const [bar, column] = [await header.boundingBox(), await main(page).boundingBox()];
  expect(Math.round(bar!.y - column!.y)).toBe(0);
  expect(bar!.height).toBeGreaterThanOrEqual(64);
  // What the window has at the bar's middle is the bar, not a card under it.
  const onTop = await header.evaluate((el) => {
    const box = el.getBoundingClientRect();
    return el.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
  });
  expect(onTop).toBe(true);
  await expect(header.getByRole("heading", { name: "Music" })).toBeVisible();

  // A real click reaches the bar's refresh, which asks for the first page again.
  const before = calls.length;
  await header.getByRole("button", { name: "Refresh" }).click();
  await expect.poll(() => calls.slice(before).some((c) => c.category === "music" && (c.offset ?? 0) === 0)).toBe(true);

  await scrollTo(0);
  await expect(header).toHaveAttribute("data-shown", "false");
});

test("sidebar pinning, reveal and width survive a reload", async ({ page, feedCore }) => {
  await openApp(page, feedCore);
  await expect(page.getByTestId("item-card").first()).toBeVisible();
  const sidebar = page.getByTestId("sidebar-container");
  await page.keyboard.press("[");
  await expect(sidebar).toHaveAttribute("data-visible", "false");
  const mainBox = await main(page).boundingBox();
  expect(mainBox!.x).toBe(0);
  expect(mainBox!.width).toBe(1280);
  await page.waitForTimeout(900);
  await page.mouse.move(10, 400);
  await expect(sidebar).toHaveAttribute("data-visible", "true");

  await page.getByRole("button", { name: "Pin sidebar" }).click();
  const handle = page.getByRole("separator", { name: /Resize sidebar/ });
  const box = (await handle.boundingBox())!;
  await page.mouse.move(box.x + 2, box.y + 100);
  await page.mouse.down();
  await page.mouse.move(box.x + 500, box.y + 100, { steps: 4 });
  await page.mouse.up();
  await page.reload();
  // The page is in the document, hidden, while the splash fades.
  await expect(page.getByTestId("sidebar-container")).toBeVisible();
  await expect(page.getByTestId("sidebar-container")).toHaveAttribute("data-visible", "true");
  expect((await page.getByTestId("sidebar-container").boundingBox())!.width).toBe(420);
});

test("a hidden category is left for the first visible one; with every category hidden the page stays", async ({
  page,
  feedCore,
}) => {
  await openApp(page, feedCore);
  await expect(page.getByTestId("item-card").first()).toBeVisible();
  const store = (entries: Record<string, unknown>) =>
    page.evaluate((e) => Object.entries(e).forEach(([k, v]) => localStorage.setItem(k, JSON.stringify(v))), entries);

  await store({
    "feed-reader-navigation": { view: "category", categoryId: "tv" },
    "hidden-categories": { categories: ["tv", "music"] },
    "category-order": ["books", "games", "music", "tv"],
  });
  await page.reload();
  await expect(page.getByRole("heading", { name: "Books" })).toBeVisible();
  await expect(page.getByRole("button", { name: "Books", exact: true })).toHaveAttribute("aria-current", "page");
  expect(await page.evaluate(() => JSON.parse(localStorage.getItem("feed-reader-navigation")!))).toEqual({
    view: "category",
    categoryId: "books",
  });

  await store({ "hidden-categories": { categories: ["music", "tv", "games", "books"] } });
  await page.reload();
  await expect(page.getByRole("heading", { name: "Books" })).toBeVisible();
  await expect(page.getByTestId("item-card").first()).toContainText(/Book Riot|Lit Hub|Electric Literature/);
  await expect(page.getByRole("button", { name: "Categories", exact: true })).toHaveCount(0);
  await page.getByRole("button", { name: "Add Categories" }).click();
  const settings = page.getByRole("dialog", { name: "Settings" });
  await expect(settings.getByRole("tab", { name: "Categories" })).toHaveAttribute("aria-selected", "true");
  await expect(settings.getByText("0 of 4 visible")).toBeVisible();
});

test("a collapsed sidebar section stays collapsed after a reload", async ({ page, feedCore }) => {
  await openApp(page, feedCore);
  await page.getByRole("button", { name: "Categories" }).click();
  await expect(page.getByRole("button", { name: "Music", exact: true })).toHaveCount(0);
  await page.reload();
  await expect(page.getByRole("button", { name: "Categories" })).toHaveAttribute("aria-expanded", "false");
  await expect(page.getByRole("button", { name: "Music", exact: true })).toHaveCount(0);
  expect(await page.evaluate(() => localStorage.getItem("sidebar-collapsed-sections"))).toBe('["categories"]');
});

// Items dated ahead of the clock (a feed in the wrong time zone) and undated
// ones, which the core dates at each fetch, beside the ordinary ones: music
// has both kinds, books only undated ones.
const mixedDates = withFeeds({
  perSource: 11,
  prepare(feeds) {
    const hours = (n: number) => new Date(Date.now() + n * 3_600_000);
    feeds.add(
      "music",
      "Pitchfork",
      { title: "Pitchfork ahead alpha", path: "/article/music/ahead/1", pubDate: hours(5) },
      { title: "Pitchfork ahead beta", path: "/article/music/ahead/2", pubDate: hours(3) },
      { title: "Pitchfork undated gamma", path: "/article/music/undated/1" },
    );
    feeds.add("music", "Stereogum", { title: "Stereogum undated delta", path: "/article/music/undated/2" });
    feeds.add(
      "books",
      "Lit Hub",
      { title: "Lit Hub undated epsilon", path: "/article/books/undated/1" },
      { title: "Lit Hub undated zeta", path: "/article/books/undated/2" },
    );
  },
});

mixedDates(
  "scrolling a category shows every item once, whatever its date, and counts none as new",
  async ({ page, feedCore }) => {
    const calls = recordFeedCalls(page);
    await openApp(page, feedCore);
    await expect(page.getByTestId("item-card").first()).toBeVisible();
    const shownTitles = () =>
      page.getByTestId("item-card").evaluateAll((cards) => cards.map((c) => c.querySelector("button")?.textContent));
    /** Every title of the category as the core orders it, asked without an anchor. */
    const allTitles = async (category: string) => {
      const titles: string[] = [];
      for (let offset = 0; ; offset += 100) {
        const answer = (await page.evaluate(
          ([c, o]) => window.__KOLVEX__!.core.invoke("fetch_feeds", { category: c, limit: 100, offset: o }),
          [category, offset] as const,
        )) as { data: { items: { title: string }[]; pagination: { hasMore: boolean } } };
        titles.push(...answer.data.items.map((i) => i.title));
        if (!answer.data.pagination.hasMore) return titles;
      }
    };

    for (const [category, heading] of [
      ["music", "Music"],
      ["books", "Books"],
    ] as const) {
      if (category !== "music") await page.getByRole("button", { name: heading, exact: true }).click();
      await expect(page.getByTestId("category-feed-view").getByRole("heading", { name: heading })).toBeVisible();
      await expect(page.getByTestId("item-card").first()).toBeVisible();
      // Down to page 2: pages 0 to 2 in turn.
      await expect(async () => {
        await scrollToEnd(page);
        expect(calls.some((c) => c.category === category && c.offset === 40)).toBe(true);
      }).toPass();
      await expect(page.getByText("Loading more...")).toHaveCount(0);
      // The list may have gone on past page 2: what it holds is the category's
      // head, in order, with nothing left out or shown twice.
      const shown = await shownTitles();
      expect(shown.length, category).toBeGreaterThanOrEqual(60);
      expect(shown, category).toEqual((await allTitles(category)).slice(0, shown.length));
      await expect(page.getByRole("button", { name: /new item/ })).toHaveCount(0);
    }
  },
);

/** Records the items of every fetch_feeds answer of one category, page by page. */
function recordFeedAnswers(page: Page, category: string) {
  const answers: { offset: number; ids: string[]; pendingCount: number; hasMore: boolean }[] = [];
  page.on("response", async (response) => {
    if (!response.url().endsWith("/invoke")) return;
    const body = JSON.parse(response.request().postData() ?? "{}");
    if (body.cmd !== "fetch_feeds" || body.args.category !== category) return;
    const data = (await response.json()).value?.data;
    if (!data) return;
    const ids = data.items.flatMap((i: { id: string; similarItems?: { id: string }[] }) => [
      i.id,
      ...(i.similarItems ?? []).map((m) => m.id),
    ]);
    answers.push({
      offset: body.args.offset ?? 0,
      ids,
      pendingCount: data.pendingCount,
      hasMore: data.pagination.hasMore,
    });
  });
  return answers;
}

// Books: one source dates two items ahead of the clock (three hours, and
// 2099), one gives undated entries under a build date of the time it is
// served, one lists 1,200 items; six sources of five items besides.
const LARGE = 1200;
const datedEveryWay = withFeeds({
  perSource: 5,
  prepare(feeds) {
    const now = Date.now();
    feeds.add(
      "books",
      "Book Riot",
      { title: "Book Riot three hours ahead", path: "/article/books/ahead/1", pubDate: new Date(now + 3 * 3_600_000) },
      { title: "Book Riot dated 2099", path: "/article/books/ahead/2", pubDate: new Date("2099-01-01T00:00:00Z") },
    );
    feeds.builtWhenServed.add("books/Lit Hub");
    feeds.add(
      "books",
      "Lit Hub",
      ...Array.from({ length: 30 }, (_, n) => ({
        title: `Lit Hub undated piece ${String(n).padStart(2, "0")} edition`,
        path: `/article/books/undated/${n}`,
      })),
    );
    feeds.add(
      "books",
      "NPR Books",
      ...Array.from({ length: LARGE }, (_, n) => ({
        title: `NPR Books archive ${String(n).padStart(4, "0")} edition`,
        path: `/article/books/archive/${n}`,
        pubDate: new Date(now - (n + 1) * 7 * 60_000),
      })),
    );
  },
});

datedEveryWay(
  "scrolls a category of every kind of date to its end, each item once, then counts and shows exactly the new ones",
  async ({ page, feedCore, feeds }) => {
    const answers = recordFeedAnswers(page, "books");
    await openApp(page, feedCore);
    await page.getByRole("button", { name: "Books", exact: true }).click();
    await expect(page.getByTestId("category-feed-view").getByRole("heading", { name: "Books" })).toBeVisible();
    await page.getByTestId("category-feed-view").getByRole("button", { name: "Options" }).click();
    await page.getByRole("menuitem", { name: "View" }).click();
    await page.getByRole("menuitemradio", { name: "Title Only" }).click();
    const rows = page.getByTestId("title-row");
    await expect(rows.first()).toBeVisible();
    const total = 6 * 5 + 2 + 30 + LARGE;

    // Halfway down, three items are published; the scroll goes on to the end.
    await expect(async () => {
      await scrollToEnd(page);
      expect(await rows.count()).toBeGreaterThanOrEqual(total / 2);
    }).toPass({ timeout: 60_000 });
    await expect(page.getByText("Loading more...")).toHaveCount(0);
    feeds.publish("books", "Electric Literature", 3);
    await expect(async () => {
      await scrollToEnd(page);
      expect(answers.at(-1)?.hasMore).toBe(false);
    }).toPass({ timeout: 60_000 });
    await expect(page.getByText("Loading more...")).toHaveCount(0);

    // Each item once: in the list, and in the answers of one anchor.
    const titles = await rows.evaluateAll((list) => list.map((r) => r.querySelector("button.text-left")?.textContent));
    expect(titles).toHaveLength(total);
    expect(new Set(titles).size).toBe(total);
    expect(titles).toEqual(expect.arrayContaining(["Book Riot three hours ahead", "Book Riot dated 2099"]));
    expect(titles.filter((t) => t?.startsWith("Lit Hub undated"))).toHaveLength(30);
    expect(titles.filter((t) => t?.startsWith("NPR Books archive"))).toHaveLength(LARGE);
    expect(titles.filter((t) => t?.includes("fresh news"))).toHaveLength(0);
    const scrolled = answers.slice(answers.findLastIndex((a) => a.offset === 0));
    const ids = scrolled.flatMap((a) => a.ids);
    expect(ids).toHaveLength(total);
    expect(new Set(ids).size).toBe(total);
    expect(scrolled.at(-1)!.pendingCount).toBe(3);

    await page.getByRole("button", { name: "3 new items" }).click();
    await expect(rows.nth(2)).toContainText("fresh news");
    const top = await rows.evaluateAll((list) =>
      list.slice(0, 3).map((r) => r.querySelector("button.text-left")?.textContent),
    );
    expect(top.every((t) => t?.startsWith("Electric Literature fresh news"))).toBe(true);
    await expect(page.getByRole("button", { name: /new item/ })).toHaveCount(0);
    // The items dated ahead are not new again on the pages after.
    await expect(async () => {
      await scrollToEnd(page);
      expect(answers.at(-1)!.offset).toBeGreaterThan(0);
    }).toPass();
    expect(answers.at(-1)!.pendingCount).toBe(0);
  },
);
