// Cloud sync end to end: the page signed in through the real JS client
// against a tenant of the test backend, two real cores with their own data
// directories syncing through the same backend.
import type { Browser, ConsoleMessage, Page } from "@playwright/test";
import { authTest } from "./support/auth-fixtures";
import { kolvexctl, requireKolvexctl, startCore, type CoreServer } from "./support/core-server";
import { startFeedServer, type FeedServer } from "./support/feed-server";
import { expect as baseExpect } from "./support/fixtures";
import { actAsShell } from "./support/shell";
import { TestBackend, type AuthTenant } from "../test/auth-backend";
import { skipWithout, TEST_BACKEND } from "../test/native-build";

interface Fixtures {
  feeds: FeedServer;
  /** Starts a core on its own data directory, syncing with the tenant. */
  syncCore: () => Promise<CoreServer>;
}

const test = authTest.extend<Fixtures>({
  feeds: async ({}, use) => {
    const feeds = await startFeedServer({ perSource: 2 });
    await use(feeds);
    await feeds.close();
  },
  syncCore: async ({ feeds, tenant, backend }, use, testInfo) => {
    requireKolvexctl(testInfo);
    const cores: CoreServer[] = [];
    await use(async () => {
      const core = await startCore([
        "--feed-origin",
        feeds.origin,
        "--rest-url",
        `${tenant.url}/rest/v1/`,
        "--anon-key",
        backend.anonKey,
      ]);
      cores.push(core);
      return core;
    });
    for (const core of cores) await core.stop();
  },
});

const noBackend = skipWithout(TEST_BACKEND);
test.skip(noBackend !== false, noBackend || undefined);
test.describe.configure({ timeout: 240_000 });
// Every start passes the splash, which waits for the first sync and the first page of Music.
const expect = baseExpect.configure({ timeout: 30_000 });

const EMAIL = "walker@example.test";
const sidebar = (page: Page) => page.getByRole("navigation", { name: "Sidebar" });
const boardRows = (page: Page) => page.getByTestId("boards-section").getByRole("button");
const syncButton = (page: Page, label: string | RegExp) => sidebar(page).getByRole("button", { name: label });

type Row = Record<string, unknown>;

async function boardNames(core: CoreServer, userId: string): Promise<string[]> {
  const rows = (await kolvexctl(core.dataDir, "db_get", { table: "boards", userId })) as Row[];
  return rows
    .filter((r) => !r.deleted_at)
    .map((r) => r.name as string)
    .sort();
}

async function cloudBoardNames(backend: TestBackend, userId: string): Promise<string[]> {
  const r = await fetch(`${backend.origin}/admin/rows/boards?user_id=${encodeURIComponent(userId)}`);
  const rows = (await r.json()) as Row[];
  return rows
    .filter((row) => !row.deleted_at)
    .map((row) => row.name as string)
    .sort();
}

async function setBackendDown(tenant: AuthTenant, down: boolean) {
  const r = await fetch(`${tenant.backend.origin}/admin/t/${tenant.name}/config`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ down }),
  });
  if (!r.ok) throw new Error(`config: ${r.status}`);
}

async function openApp(browser: Browser, core: CoreServer, baseURL: string, lines?: string[]): Promise<Page> {
  const context = await browser.newContext({ baseURL, viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  if (lines) page.on("console", (m: ConsoleMessage) => lines.push(m.text()));
  await actAsShell(page, { coreUrl: core.url });
  await page.goto("/app");
  await expect(page.getByTestId("item-card").first()).toBeVisible();
  return page;
}

async function signIn(page: Page, tenant: AuthTenant): Promise<string> {
  await sidebar(page).getByRole("button", { name: "Sign in" }).click();
  const dialog = page.getByRole("dialog", { name: "Sign in" });
  await dialog.getByLabel("Email").fill(EMAIL);
  await dialog.getByRole("button", { name: "Continue with email" }).click();
  await expect(dialog.getByLabel("Verification code")).toBeVisible();
  await dialog.getByLabel("Verification code").fill((await tenant.otp(EMAIL))!);
  await dialog.getByRole("button", { name: "Verify code" }).click();
  await expect(sidebar(page).getByRole("button", { name: EMAIL })).toBeVisible();
  return page.evaluate(() => JSON.parse(localStorage.getItem("sb-auth-token")!).user.id as string);
}

async function openSettings(page: Page) {
  await sidebar(page).getByRole("button", { name: EMAIL }).click();
  await page.getByRole("menuitem", { name: "Account Settings" }).click();
  return page.getByRole("dialog", { name: "Settings" });
}

async function createBoard(page: Page, name: string) {
  await sidebar(page).getByRole("button", { name: "New Board" }).click();
  const dialog = page.getByRole("dialog", { name: "Create Board" });
  await dialog.getByLabel("Board Name").fill(name);
  await dialog.getByRole("button", { name: "Create Board" }).click();
  await expect(boardRows(page).filter({ hasText: name })).toBeVisible();
}

async function turnSyncOn(page: Page) {
  const settings = await openSettings(page);
  await expect(settings.getByText("Your data stays on this device only")).toBeVisible();
  await settings.getByRole("switch", { name: "Cloud Sync" }).click();
  await expect(settings.getByText("Your data syncs to the cloud")).toBeVisible();
  await settings.getByRole("button", { name: "Close" }).last().click();
  await expect(settings).toBeHidden();
}

test("local records move to the account, sync both ways between two devices and come back when sync is turned off", async ({
  browser,
  baseURL,
  backend,
  tenant,
  syncCore,
}) => {
  const coreA = await syncCore();
  const lines: string[] = [];
  const page = await openApp(browser, coreA, baseURL!, lines);
  await createBoard(page, "Jazz");
  expect(await boardNames(coreA, "local-user")).toContain("Jazz");

  const userId = await signIn(page, tenant);
  // Signed in with sync off: the local records, no sync button.
  await expect(syncButton(page, /Sync/)).toHaveCount(0);
  await sidebar(page).getByRole("button", { name: EMAIL }).click();
  await expect(page.getByRole("menu").getByText("Local storage")).toBeVisible();
  await page.keyboard.press("Escape");

  await turnSyncOn(page);
  await expect(syncButton(page, "Synced")).toBeVisible();
  expect(lines.some((l) => /\[Desktop-Init\] Migrated \d+ records from local-user to /.test(l))).toBe(true);
  expect(lines.some((l) => l.endsWith("[Desktop-Init] Initial sync complete"))).toBe(true);
  await expect(boardRows(page).filter({ hasText: "Jazz" })).toBeVisible();
  expect(await boardNames(coreA, userId)).toContain("Jazz");
  expect(await boardNames(coreA, "local-user")).toEqual([]);
  expect(await cloudBoardNames(backend, userId)).toContain("Jazz");

  // An edit reaches the cloud with the manual sync.
  await createBoard(page, "Rock");
  await syncButton(page, /Synced|pending/).click();
  await expect(syncButton(page, "Synced")).toBeVisible();
  await expect.poll(() => cloudBoardNames(backend, userId)).toContain("Rock");

  // A second data directory signed in as the same user receives both.
  const coreB = await syncCore();
  const other = await openApp(browser, coreB, baseURL!);
  await signIn(other, tenant);
  await turnSyncOn(other);
  await expect(syncButton(other, "Synced")).toBeVisible();
  await expect(boardRows(other).filter({ hasText: "Jazz" })).toBeVisible();
  await expect(boardRows(other).filter({ hasText: "Rock" })).toBeVisible();

  // Turning sync off brings every record back to local-user.
  const settings = await openSettings(page);
  await settings.getByRole("switch", { name: "Cloud Sync" }).click();
  const confirm = page.getByRole("alertdialog", { name: "Disable Cloud Sync?" });
  await confirm.getByRole("button", { name: "Disable Sync" }).click();
  await expect(settings.getByText("Your data stays on this device only")).toBeVisible();
  await expect(settings.getByRole("switch", { name: "Cloud Sync" })).toHaveAttribute("aria-checked", "false");
  await settings.getByRole("button", { name: "Close" }).last().click();
  await expect(syncButton(page, /Sync/)).toHaveCount(0);
  expect(await boardNames(coreA, "local-user")).toEqual(expect.arrayContaining(["Jazz", "Rock"]));
  await expect(boardRows(page).filter({ hasText: "Jazz" })).toBeVisible();
  await expect(boardRows(page).filter({ hasText: "Rock" })).toBeVisible();
  // The cloud keeps its copy.
  expect(await cloudBoardNames(backend, userId)).toEqual(expect.arrayContaining(["Jazz", "Rock"]));

  // After a restart the page stays local and still shows them.
  await page.reload();
  await expect(boardRows(page).filter({ hasText: "Rock" })).toBeVisible();
  await expect(syncButton(page, /Sync/)).toHaveCount(0);
  await other.context().close();
  await page.context().close();
});

test("a backend that is down shows the error on the sync button, and the next sync recovers", async ({
  browser,
  baseURL,
  backend,
  tenant,
  syncCore,
}) => {
  const core = await syncCore();
  const page = await openApp(browser, core, baseURL!);
  const userId = await signIn(page, tenant);
  await turnSyncOn(page);
  await expect(syncButton(page, "Synced")).toBeVisible();

  await setBackendDown(tenant, true);
  await createBoard(page, "Late Board");
  await syncButton(page, /Synced|pending/).click();
  const failed = syncButton(page, /^(Sync error|Offline \(\d+ pending\))$/);
  await expect(failed).toBeVisible();
  await expect(failed).toBeEnabled();
  expect(await boardNames(core, userId)).toContain("Late Board");

  await setBackendDown(tenant, false);
  await failed.click();
  await expect(syncButton(page, "Synced")).toBeVisible();
  await expect.poll(() => cloudBoardNames(backend, userId)).toContain("Late Board");
  await page.context().close();
});
