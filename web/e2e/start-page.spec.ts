import { actAsShell } from "./support/shell";
import { expect, test } from "./support/fixtures";

test.describe("start page", () => {
  test("inside the shell hands the window to /app without a history entry", async ({ page }) => {
    await actAsShell(page);
    await page.goto("/privacy");
    await page.goto("/");
    await page.waitForURL("**/app");
    await expect(page).toHaveTitle("KOLVEX - Your personal news feed");
    await page.goBack();
    await expect(page).toHaveURL(/\/privacy$/);
  });

  test("in a browser stays on the marketing page", async ({ page }) => {
    await page.goto("/");
    await expect(page.getByRole("heading", { level: 1 })).toHaveText("Your feeds. Your rules. Your device.");
    await expect(page.getByText("Loading...")).toHaveCount(0);
    await page.waitForTimeout(300);
    await expect(page).toHaveURL(/\/$/);
  });

  test("unknown paths show the not-found page", async ({ page }) => {
    const response = await page.goto("/no-such-page");
    expect(response?.status()).toBe(404);
    await expect(page.getByText("This page could not be found.")).toBeVisible();
  });

  test("crawler files", async ({ request }) => {
    const robots = await (await request.get("/robots.txt")).text();
    expect(robots).toContain("User-Agent: *");
    expect(robots).toContain("Allow: /");
    expect(robots).toMatch(/Sitemap: \S+\/sitemap\.xml/);
    const sitemap = await (await request.get("/sitemap.xml")).text();
    expect(sitemap).toContain('xmlns="http://www.sitemaps.org/schemas/sitemap/0.9"');
    expect(sitemap).toContain("<changefreq>weekly</changefreq>");
    expect(sitemap).toContain("<priority>0.8</priority>");
  });
});
