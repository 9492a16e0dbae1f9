// The user's own records end to end: boards and Read Later, read marks,
// custom feeds, mutes and source filters, against the real core and store,
// with the built-in sources served on loopback. Every journey reloads and
// reads the rows back from the store.
import type { Locator, Page } from "@playwright/test";
import { kolvexctl, requireKolvexctl, startCore, type CoreServer } from "./support/core-server";
import { startFeedServer, type FeedServer } from "./support/feed-server";
import { expect as baseExpect, test as base } from "./support/fixtures";
import { actAsShell } from "./support/shell";

const test = base.extend<{ feeds: FeedServer; feedCore: CoreServer }>({
  feeds: async ({}, use) => {
    const feeds = await startFeedServer({ perSource: 3 });
    await use(feeds);
    await feeds.close();
  },
  feedCore: async ({ feeds }, use, testInfo) => {
    requireKolvexctl(testInfo);
    const core = await startCore(["--feed-origin", feeds.origin]);
    await use(core);
    await core.stop();
  },
});

test.describe.configure({ timeout: 180_000 });
// Each reload passes the start-up splash again, which waits for the stores
// and the first page of Music; a loaded machine needs more than the default.
const expect = baseExpect.configure({ timeout: 20_000 });

type Row = Record<string, unknown>;

async function rows(core: CoreServer, table: string): Promise<Row[]> {
  return (await kolvexctl(core.dataDir, "db_get", { table, userId: "local-user" })) as Row[];
}

async function openApp(page: Page, core: CoreServer) {
  await actAsShell(page, { coreUrl: core.url });
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.goto("/app");
  // The splash stays until the stores and the first page of Music are in.
  await expect(page.getByTestId("item-card").first()).toBeVisible({ timeout: 30_000 });
}

const sidebar = (page: Page) => page.getByRole("navigation", { name: "Sidebar" });
const boardRows = (page: Page) => page.getByTestId("boards-section").getByRole("button");
const feedRows = (page: Page) => page.getByTestId("custom-feeds-section").getByRole("button");

async function chooseView(page: Page, mode: "Magazine" | "Title Only") {
  await page.getByRole("button", { name: "Options" }).click();
  await page.getByRole("menuitem", { name: "View" }).click();
  await page.getByRole("menuitemradio", { name: mode }).click();
}

/** Title rows show their actions under the pointer. */
async function rowAction(row: Locator, name: string) {
  await row.hover();
  await row.getByRole("button", { name, exact: true }).click();
}

/** Picks a focused sidebar row up with the keyboard, moves it and drops it. */
async function keyboardDrag(row: Locator, moves: ("ArrowUp" | "ArrowDown")[]) {
  await row.focus();
  const page = row.page();
  // The sensor listens for the moves only from the next task after pick-up, as a person's keys come.
  const press = async (key: string) => {
    await page.keyboard.press(key);
    await page.waitForTimeout(150);
  };
  await press("Space");
  for (const key of moves) await press(key);
  await press("Space");
}

test("boards: save for later, create from a card, open, remove, rename, reorder, delete", async ({
  page,
  feedCore,
}) => {
  await openApp(page, feedCore);
  await expect(boardRows(page)).toHaveText(["Read Later", "New Board"]);
  const boards = await rows(feedCore, "boards");
  expect(boards.map((b) => [b.id, b.position])).toEqual([["read-later", 0]]);

  // Read Later: the bookmark fills and the sidebar counts it.
  const first = page.getByTestId("item-card").first();
  const firstTitle = (await first.getByRole("button").first().textContent()) ?? "";
  await first.getByRole("button", { name: "Add to Read Later" }).click();
  await expect(first.getByRole("button", { name: "Remove from Read Later" })).toHaveAttribute("aria-pressed", "true");
  await expect(boardRows(page).first()).toHaveText("Read Later1");

  // A board made from a card's menu gets that card's item.
  const second = page.getByTestId("item-card").nth(1);
  await second.getByRole("button", { name: "Add to board" }).click();
  await page.getByRole("menuitem", { name: "Create new board" }).click();
  const dialog = page.getByRole("dialog", { name: "Create Board" });
  await expect(dialog.getByLabel("Board Name")).toBeFocused();
  await dialog.getByLabel("Board Name").fill("  Jazz  ");
  await dialog.getByLabel("Board Name").press("Enter");
  await expect(dialog).toBeHidden();
  await expect(boardRows(page)).toHaveText(["Read Later1", "Jazz1", "New Board"]);

  // And one from the sidebar, empty.
  await sidebar(page).getByRole("button", { name: "New Board" }).click();
  await page.getByRole("dialog", { name: "Create Board" }).getByLabel("Board Name").fill("Rock");
  await page.getByRole("dialog", { name: "Create Board" }).getByRole("button", { name: "Create Board" }).click();
  await expect(boardRows(page)).toHaveText(["Read Later1", "Jazz1", "Rock", "New Board"]);

  // The board view: its item, then removed.
  await boardRows(page).filter({ hasText: "Jazz" }).click();
  const view = page.getByTestId("board-view");
  await expect(view.getByRole("heading", { name: "Jazz" })).toBeVisible();
  await expect(view.getByText("1 item", { exact: true })).toBeVisible();
  await view.getByTestId("board-item-card").hover();
  await view.getByRole("button", { name: "Remove from board" }).click();
  await expect(view.getByText("0 items")).toBeVisible();
  await expect(
    view.getByText("No items in this board yet. Click the star icon on any article to add it."),
  ).toBeVisible();

  // Rename through the board's settings.
  await view.getByRole("button", { name: "Options" }).click();
  await page.getByRole("menuitem", { name: "Board Settings" }).click();
  const sheet = page.getByRole("dialog", { name: "Manage Board" });
  await expect(sheet.getByPlaceholder("Board name")).toHaveValue("Jazz");
  await sheet.getByPlaceholder("Board name").fill("Smooth Jazz");
  await sheet.getByRole("button", { name: "Save" }).click();
  await expect(view.getByRole("heading", { name: "Smooth Jazz" })).toBeVisible();

  // Reorder with the keyboard: Rock above Smooth Jazz; Read Later stays first.
  await keyboardDrag(boardRows(page).filter({ hasText: "Rock" }), ["ArrowUp"]);
  await expect(boardRows(page)).toHaveText(["Read Later1", "Rock", "Smooth Jazz", "New Board"]);

  // A press that moves less than 8 px is a click: it navigates and never reorders.
  const rock = (await boardRows(page).filter({ hasText: "Rock" }).boundingBox())!;
  await page.mouse.move(rock.x + 20, rock.y + rock.height / 2);
  await page.mouse.down();
  await page.mouse.move(rock.x + 20, rock.y + rock.height / 2 + 5, { steps: 3 });
  await page.mouse.up();
  await expect(view.getByRole("heading", { name: "Rock" })).toBeVisible();
  await expect(boardRows(page)).toHaveText(["Read Later1", "Rock", "Smooth Jazz", "New Board"]);

  // The Read Later board view holds the saved item.
  await boardRows(page).first().click();
  await expect(view.getByRole("heading", { name: "Read Later" })).toBeVisible();
  await expect(view.getByTestId("board-item-card")).toContainText(firstTitle);
  await view.getByRole("button", { name: "Options" }).click();
  await expect(page.getByText("Default board cannot be modified")).toBeVisible();
  await page.keyboard.press("Escape");

  await page.reload();
  await expect(boardRows(page)).toHaveText(["Read Later1", "Rock", "Smooth Jazz", "New Board"]);
  await expect(page.getByTestId("board-view").getByTestId("board-item-card")).toContainText(firstTitle);

  const stored = await rows(feedCore, "boards");
  const byName = (name: string) => stored.find((b) => b.name === name)!;
  expect([byName("Read Later").position, byName("Rock").position, byName("Smooth Jazz").position]).toEqual([0, 1, 2]);
  const items = await rows(feedCore, "board_items");
  expect(items.filter((i) => i.board_id === "read-later")).toHaveLength(1);
  expect(items.filter((i) => i.board_id === byName("Smooth Jazz").id)).toHaveLength(0);

  // Delete Rock from its view: the page goes to Music.
  await boardRows(page).filter({ hasText: "Rock" }).click();
  await page.getByTestId("board-view").getByRole("button", { name: "Options" }).click();
  await page.getByRole("menuitem", { name: "Delete Board" }).click();
  await expect(page.getByRole("heading", { name: "Music" })).toBeVisible();
  await expect(boardRows(page)).toHaveText(["Read Later1", "Smooth Jazz", "New Board"]);
  await page.reload();
  await expect(boardRows(page)).toHaveText(["Read Later1", "Smooth Jazz", "New Board"]);
  expect((await rows(feedCore, "boards")).map((b) => b.name).sort()).toEqual(["Read Later", "Smooth Jazz"]);

  // Removing from Read Later on the card clears the bookmark and the count.
  const saved = page.getByTestId("item-card").filter({ hasText: firstTitle });
  await saved.getByRole("button", { name: "Remove from Read Later" }).click();
  await expect(boardRows(page).first()).toHaveText("Read Later");
  await page.reload();
  await expect(
    page.getByTestId("item-card").filter({ hasText: firstTitle }).getByRole("button", { name: "Add to Read Later" }),
  ).toBeVisible();
  expect(await rows(feedCore, "board_items")).toHaveLength(0);
});

test("read marks, one at a time and by selection in Title Only", async ({ page, feedCore }) => {
  await openApp(page, feedCore);
  await chooseView(page, "Title Only");
  const titleRows = page.getByTestId("title-row");
  await expect(titleRows.first()).toBeVisible();

  await rowAction(titleRows.nth(0), "Mark as read");
  await expect(titleRows.nth(0)).toHaveAttribute("data-read", "true");
  await rowAction(titleRows.nth(0), "Mark as unread");
  await expect(titleRows.nth(0)).not.toHaveAttribute("data-read", "true");

  // Select two, one already read: both become read, and the selection empties.
  await rowAction(titleRows.nth(2), "Mark as read");
  await titleRows.nth(1).getByRole("checkbox", { name: "Select item" }).click();
  await titleRows.nth(2).getByRole("checkbox", { name: "Select item" }).click();
  await page.getByRole("button", { name: "Mark selected as read" }).click();
  await expect(titleRows.nth(1)).toHaveAttribute("data-read", "true");
  await expect(titleRows.nth(2)).toHaveAttribute("data-read", "true");
  await expect(page.getByRole("button", { name: /Mark selected as/ })).toHaveCount(0);

  // Both read: the selection marks them unread.
  await titleRows.nth(1).getByRole("checkbox", { name: "Select item" }).click();
  await titleRows.nth(2).getByRole("checkbox", { name: "Select item" }).click();
  await rowAction(titleRows.nth(3), "Mark as read");
  await titleRows.nth(3).getByRole("checkbox", { name: "Select item" }).click();
  await page.getByRole("button", { name: "Mark selected as unread" }).click();
  for (const n of [1, 2, 3]) await expect(titleRows.nth(n)).not.toHaveAttribute("data-read", "true");

  await rowAction(titleRows.nth(4), "Mark as read");
  await expect(titleRows.nth(4)).toHaveAttribute("data-read", "true");
  await page.reload();
  await expect(page.getByTestId("title-row").nth(4)).toHaveAttribute("data-read", "true");
  for (const n of [0, 1, 2, 3])
    await expect(page.getByTestId("title-row").nth(n)).not.toHaveAttribute("data-read", "true");
  // Marked unread stays as a row with its deletion time; only one mark is live.
  const marks = await rows(feedCore, "read_items");
  expect(marks.filter((m) => !m.deleted_at)).toHaveLength(1);
});

test("custom feeds: add one served on loopback, read it, rename, reorder, delete", async ({
  page,
  feedCore,
  feeds,
}) => {
  await openApp(page, feedCore);
  await expect(feedRows(page)).toHaveText(["Add Feed"]);

  const add = async (url: string, name: string) => {
    await sidebar(page).getByRole("button", { name: "Add Feed" }).click();
    const dialog = page.getByRole("dialog", { name: "Add Custom Feed" });
    await dialog.getByLabel("Feed URL").fill(url);
    await dialog.getByLabel(/Display Name/).fill(name);
    await dialog.getByRole("button", { name: "Add Feed" }).click();
    return dialog;
  };

  const stereogum = `${feeds.origin}/music/Stereogum`;
  await expect(await add(stereogum, "Loopback Gum")).toBeHidden();
  const again = await add(stereogum, "Twice");
  await expect(again.getByText("Feed already added")).toBeVisible();
  await again.getByLabel("Feed URL").fill("ftp://127.0.0.1/feed.xml");
  await again.getByRole("button", { name: "Add Feed" }).click();
  await expect(again.getByText("Only http and https feeds can be added")).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(await add(`${feeds.origin}/music/Pitchfork`, "")).toBeHidden();
  await expect(feedRows(page)).toHaveText(["Loopback Gum", "127", "Add Feed"]);

  await feedRows(page).filter({ hasText: "Loopback Gum" }).click();
  const view = page.getByTestId("custom-feed-view");
  await expect(view.getByRole("heading", { name: "Loopback Gum" })).toBeVisible();
  await expect(view.getByTestId("item-card").first()).toContainText("Stereogum report");

  await view.getByRole("button", { name: "Options" }).click();
  await page.getByRole("menuitem", { name: "Feed Settings" }).click();
  const sheet = page.getByRole("dialog", { name: "Feed Settings" });
  await expect(sheet.getByPlaceholder("Feed name")).toHaveValue("Loopback Gum");
  await sheet.getByPlaceholder("Feed name").fill("Gum Radio");
  await sheet.getByRole("button", { name: "Save" }).click();
  await expect(view.getByRole("heading", { name: "Gum Radio" })).toBeVisible();

  await keyboardDrag(feedRows(page).filter({ hasText: "127" }), ["ArrowUp"]);
  await expect(feedRows(page)).toHaveText(["127", "Gum Radio", "Add Feed"]);

  await page.reload();
  await expect(feedRows(page)).toHaveText(["127", "Gum Radio", "Add Feed"]);
  await expect(page.getByTestId("custom-feed-view").getByRole("heading", { name: "Gum Radio" })).toBeVisible();
  const stored = await rows(feedCore, "custom_feeds");
  expect(stored.map((f) => [f.name, f.position, f.url]).sort()).toEqual([
    ["127", 0, `${feeds.origin}/music/Pitchfork`],
    ["Gum Radio", 1, stereogum],
  ]);

  await page.getByTestId("custom-feed-view").getByRole("button", { name: "Options" }).click();
  await page.getByRole("menuitem", { name: "Delete Feed" }).click();
  await expect(page.getByRole("heading", { name: "Music" })).toBeVisible();
  await page.reload();
  await expect(feedRows(page)).toHaveText(["127", "Add Feed"]);
  expect((await rows(feedCore, "custom_feeds")).map((f) => f.name)).toEqual(["127"]);
});

test("mutes and source narrowing filter the feed and survive a reload", async ({ page, feedCore }) => {
  await openApp(page, feedCore);
  await chooseView(page, "Title Only");
  const titleRows = page.getByTestId("title-row");
  await expect(titleRows.filter({ hasText: "Pitchfork report" }).first()).toBeVisible();

  // Mute a source from its row.
  const pitchfork = titleRows.filter({ hasText: "Pitchfork report" }).first();
  await rowAction(pitchfork, "More actions");
  await page.getByRole("menuitem", { name: "Mute Pitchfork" }).click();
  await expect(page.getByTestId("muted-chips")).toContainText("Muted: Pitchfork");
  await expect(titleRows.filter({ hasText: "Pitchfork report" })).toHaveCount(0);

  // A phrase arrives with stored data (once the page's own write of the
  // mutes has ended, since that write replaces the category's phrases);
  // capitals in it still match.
  await expect
    .poll(async () => (await rows(feedCore, "muted_sources")).map((m) => m.source_name))
    .toEqual(["Pitchfork"]);
  await kolvexctl(feedCore.dataDir, "db_set", {
    table: "muted_phrases",
    userId: "local-user",
    data: {
      id: "p1",
      user_id: "local-user",
      phrase: "STEREOGUM REPORT",
      category: "music",
      muted_at: new Date().toISOString(),
    },
  });
  await page.reload();
  await expect(page.getByTestId("muted-chips")).toContainText('Muted: "STEREOGUM REPORT"');
  await expect(titleRows.first()).toBeVisible();
  await expect(titleRows.filter({ hasText: "Stereogum report" })).toHaveCount(0);
  await expect(titleRows.filter({ hasText: "Pitchfork report" })).toHaveCount(0);
  expect((await rows(feedCore, "muted_sources")).map((m) => m.source_name)).toEqual(["Pitchfork"]);

  // Unmute both from their chips.
  await page
    .getByTestId("muted-chips")
    .getByRole("button", { name: /Pitchfork/ })
    .click();
  await page
    .getByTestId("muted-chips")
    .getByRole("button", { name: /STEREOGUM/ })
    .click();
  await expect(page.getByTestId("muted-chips")).toHaveCount(0);
  await expect(titleRows.filter({ hasText: "Pitchfork report" }).first()).toBeVisible();
  // The two writes follow the screen one after the other; a reload keeps what has reached the store.
  await expect.poll(async () => (await rows(feedCore, "muted_sources")).length).toBe(0);
  await expect.poll(async () => (await rows(feedCore, "muted_phrases")).length).toBe(0);
  await page.reload();
  await expect(titleRows.filter({ hasText: "Stereogum report" }).first()).toBeVisible();
  await expect(page.getByTestId("muted-chips")).toHaveCount(0);
  expect(await rows(feedCore, "muted_sources")).toHaveLength(0);
  expect(await rows(feedCore, "muted_phrases")).toHaveLength(0);

  // Narrow Music to two sources.
  await page.getByRole("button", { name: "Options" }).click();
  await page.getByRole("menuitem", { name: /Sources/ }).click();
  const boxes = page.getByRole("menuitemcheckbox");
  const names = await boxes.allTextContents();
  for (const name of names) {
    if (name !== "Pitchfork" && name !== "Stereogum")
      await boxes.filter({ hasText: new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`) }).click();
  }
  await expect(page.getByRole("menuitem", { name: /Sources/ })).toContainText(`2/${names.length}`);
  await page.keyboard.press("Escape");
  await page.keyboard.press("Escape");
  const onlyTwo = async () => {
    await expect(titleRows.first()).toBeVisible();
    const shown = await titleRows.allTextContents();
    expect(shown.length).toBeGreaterThan(0);
    expect(shown.every((t) => /Pitchfork report|Stereogum report/.test(t))).toBe(true);
  };
  await expect(onlyTwo).toPass();
  await page.reload();
  await page.getByRole("button", { name: "Options" }).click();
  await page.getByRole("menuitem", { name: /Sources/ }).click();
  await expect(page.getByRole("menuitem", { name: /Sources/ })).toContainText(`2/${names.length}`);
  await page.keyboard.press("Escape");
  await page.keyboard.press("Escape");
  const filters = await rows(feedCore, "source_filters");
  expect(filters.find((f) => f.category === "music")).toMatchObject({ mode: "some" });
});
