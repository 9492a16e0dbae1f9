// Theme, font and palette chosen in one session are on the document before
// the first paint of the next one.
import type { Page } from "@playwright/test";
import { expect, test } from "./support/fixtures";
import { actAsShell } from "./support/shell";

async function choose(page: Page, choice: { theme: string; font: string; palette: string }) {
  await page.evaluate((c) => {
    localStorage.setItem("kolvex-theme", c.theme);
    localStorage.setItem("kolvex-font", c.font);
    localStorage.setItem("kolvex-palette", c.palette);
  }, choice);
}

const classes = (page: Page) =>
  page.evaluate(() => ({
    root: [...document.documentElement.classList].sort(),
    font: [...document.body.classList].filter((c) => c.startsWith("font-") && !c.startsWith("font-var-")),
    background: getComputedStyle(document.body).backgroundColor,
    family: getComputedStyle(document.body).fontFamily,
  }));

test.describe("appearance", () => {
  test.beforeEach(async ({ page }) => {
    await actAsShell(page);
  });

  test("stored choices are applied before any page script runs", async ({ page }) => {
    await page.goto("/app");
    await choose(page, { theme: "dark", font: "merriweather", palette: "ocean" });
    // Without the page's scripts only the inline boot scripts can set the classes.
    await page.route("**/_next/static/chunks/**", (route) => route.abort());
    await page.reload();
    const before = await classes(page);
    expect(before.root).toEqual(["dark", "palette-ocean"]);
    expect(before.font).toEqual(["font-merriweather"]);
    expect(before.background).toBe("rgb(0, 26, 51)");
    expect(before.family).toMatch(/^Merriweather/);

    await page.unroute("**/_next/static/chunks/**");
    await page.reload();
    await page.waitForFunction(() => document.body.classList.contains("font-merriweather"));
    expect(await classes(page)).toEqual(before);
  });

  test.describe("with a dark system scheme", () => {
    test.use({ colorScheme: "dark" });

    for (const [stored, root] of [
      ["system", ["dark"]],
      ["purple", ["dark"]],
      ["light", ["light"]],
    ] as const) {
      test(`stored theme ${stored} paints ${root[0]} and the page keeps working`, async ({ page }) => {
        await page.goto("/app");
        await page.evaluate((t) => {
          localStorage.setItem("kolvex-theme", t);
          localStorage.setItem("kolvex-font", "no-such-font");
          localStorage.setItem("kolvex-palette", "{broken");
        }, stored);
        await page.reload();
        await page.waitForFunction(() => document.body.classList.contains("font-geist"));
        const after = await classes(page);
        expect(after.root).toEqual(root);
        expect(after.font).toEqual(["font-geist"]);
        // Unknown values are left as they were, not rewritten.
        expect(await page.evaluate(() => localStorage.getItem("kolvex-font"))).toBe("no-such-font");
      });
    }
  });

  test("the landing page keeps its own colours whatever the palette", async ({ page }) => {
    await page.goto("/terms");
    await choose(page, { theme: "light", font: "chivo-mono", palette: "rose" });
    await page.reload();
    const landing = page.locator(".landing-page").first();
    await expect(landing).toHaveCSS("background-color", "rgb(250, 250, 250)");
    await expect(page.locator("html")).toHaveClass(/palette-rose/);
  });
});
