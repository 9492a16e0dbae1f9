// The page's views and dialogs against the WCAG 2.1 AA rules, with the real
// core behind the shell's bridge and the built-in sources served on loopback.
import type { Page } from "@playwright/test";
import { expect, withFeeds } from "./support/fixtures";
import type { CoreServer } from "./support/core-server";
import type { FeedServer } from "./support/feed-server";
import { expectAccessible } from "./support/axe";
import { actAsShell } from "./support/shell";

const LONG_READ = "A long read for the keyboard";

function fixtures(feeds: FeedServer) {
  const paragraph = (n: number) => `<p>Paragraph ${n} of a long read, with <a href="/more/${n}">a link</a>.</p>`;
  feeds.add("music", "Stereogum", {
    title: LONG_READ,
    path: "/article/music/a11y/long",
    pubDate: new Date(),
    description: Array.from({ length: 200 }, (_, n) => paragraph(n)).join(""),
  });
}

const test = withFeeds({ perSource: 3, prepare: fixtures });

test.describe.configure({ timeout: 120_000 });

async function openApp(page: Page, core: CoreServer) {
  await actAsShell(page, { coreUrl: core.url });
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.goto("/app");
  await expect(page.getByTestId("item-card").first()).toBeVisible({ timeout: 60_000 });
}

const sidebar = (page: Page) => page.getByRole("navigation", { name: "Sidebar" });

test("the category view in both layouts", async ({ page, feedCore }) => {
  await openApp(page, feedCore);
  await expectAccessible(page, "the magazine view");
  await page.getByRole("button", { name: "Options" }).click();
  await page.getByRole("menuitem", { name: "View" }).click();
  await page.getByRole("menuitemradio", { name: "Title Only" }).click();
  await expect(page.getByTestId("title-row").first()).toBeVisible();
  await expectAccessible(page, "the title-only view");
});

test("the reader on a long article", async ({ page, feedCore }) => {
  await openApp(page, feedCore);
  await page.getByTestId("item-card").filter({ hasText: LONG_READ }).getByRole("button", { name: LONG_READ }).click();
  const reader = page.getByTestId("reader");
  await expect(reader.getByTestId("reader-text")).toContainText("Paragraph 199");
  await expectAccessible(page, "the open reader");
});

test("the record dialogs", async ({ page, feedCore, feeds }) => {
  await openApp(page, feedCore);
  await sidebar(page).getByRole("button", { name: "New Board" }).click();
  const create = page.getByRole("dialog", { name: "Create Board" });
  await expect(create).toBeVisible();
  await expectAccessible(page, "the Create Board dialog");
  await create.getByLabel("Board Name").fill("Jazz");
  await create.getByRole("button", { name: "Create Board" }).click();
  await expect(create).toBeHidden();

  await page.getByTestId("boards-section").getByRole("button").filter({ hasText: "Jazz" }).click();
  await page.getByTestId("board-view").getByRole("button", { name: "Options" }).click();
  await page.getByRole("menuitem", { name: "Board Settings" }).click();
  const board = page.getByRole("dialog", { name: "Manage Board" });
  await expect(board).toBeVisible();
  await expectAccessible(page, "the Manage Board sheet");
  await page.keyboard.press("Escape");
  await expect(board).toBeHidden();

  await sidebar(page).getByRole("button", { name: "Add Feed" }).click();
  const add = page.getByRole("dialog", { name: "Add Custom Feed" });
  await expect(add).toBeVisible();
  await expectAccessible(page, "the Add Custom Feed dialog");
  await add.getByLabel("Feed URL").fill(`${feeds.origin}/music/Stereogum`);
  await add.getByLabel(/Display Name/).fill("Loopback Gum");
  await add.getByRole("button", { name: "Add Feed" }).click();
  await expect(add).toBeHidden();

  await page.getByTestId("custom-feeds-section").getByRole("button").filter({ hasText: "Loopback Gum" }).click();
  await page.getByTestId("custom-feed-view").getByRole("button", { name: "Options" }).click();
  await page.getByRole("menuitem", { name: "Feed Settings" }).click();
  const feed = page.getByRole("dialog", { name: "Feed Settings" });
  await expect(feed).toBeVisible();
  await expectAccessible(page, "the Feed Settings sheet");
});

test("the sign-in dialog", async ({ page, feedCore }) => {
  await openApp(page, feedCore);
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Sign in" });
  await expect(dialog).toBeVisible();
  await expectAccessible(page, "the sign-in dialog");
  // With the message of an empty address shown.
  await dialog.getByRole("button", { name: "Continue with email" }).click();
  await expect(dialog.getByText("Please enter your email")).toBeVisible();
  await expectAccessible(page, "the sign-in dialog with its message");
});
