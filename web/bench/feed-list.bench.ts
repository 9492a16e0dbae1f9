// Time to the first card, render time per page while 1,000 items load by
// infinite scroll, and long tasks, each beside the core's own reply time for
// the same requests (the floor the page cannot beat).
import { test } from "../e2e/support/fixtures";
import { startCore } from "../e2e/support/core-server";
import { startFeedServer } from "../e2e/support/feed-server";
import { actAsShell } from "../e2e/support/shell";

function instrument() {
  const w = window as unknown as Record<string, unknown>;
  const pages: { start: number; replied: number; before: number; rendered?: number; items?: number }[] = [];
  let longTasks = 0;
  let firstCard: number | undefined;
  new PerformanceObserver((list) => (longTasks += list.getEntries().length)).observe({
    type: "longtask",
    buffered: true,
  });
  const cards = () => document.querySelectorAll("[data-testid=item-card]").length;
  new MutationObserver(() => {
    const n = cards();
    if (n > 0 && firstCard === undefined) firstCard = performance.now();
    const open = pages.find((p) => p.rendered === undefined && p.replied > 0 && n > p.before);
    if (open) {
      open.rendered = performance.now();
      open.items = n;
    }
  }).observe(document, { childList: true, subtree: true });
  // Wraps the page API the shell defines just before this script runs.
  const api = w.__KOLVEX__ as { core: { invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> } };
  const invoke = api.core.invoke;
  api.core.invoke = async (cmd, args) => {
    if (cmd !== "fetch_feeds") return invoke(cmd, args);
    const page = { start: performance.now(), replied: 0, before: cards() };
    pages.push(page);
    const answer = await invoke(cmd, args);
    page.replied = performance.now();
    return answer;
  };
  w.__bench = { pages, longTasks: () => longTasks, firstCard: () => firstCard, cards };
}

test("feed list", async ({ page }) => {
  const feeds = await startFeedServer({ perSource: 72 });
  const core = await startCore(["--feed-origin", feeds.origin]);
  try {
    await actAsShell(page, { coreUrl: core.url });
    await page.addInitScript(instrument);
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.goto("/app");
    await page.getByTestId("item-card").first().waitFor({ timeout: 60_000 });
    const main = page.getByTestId("main-column");
    for (let i = 0; i < 400; i++) {
      const n = await page.evaluate(() => (window as never as { __bench: { cards(): number } }).__bench.cards());
      if (n >= 1000) break;
      await main.evaluate((el) => el.scrollTo(0, el.scrollHeight));
      await page.waitForTimeout(100);
    }
    const r = await page.evaluate(() => {
      const b = (
        window as never as {
          __bench: {
            pages: { start: number; replied: number; rendered?: number; items?: number }[];
            longTasks(): number;
            firstCard(): number;
          };
        }
      ).__bench;
      return { pages: b.pages, longTasks: b.longTasks(), firstCard: b.firstCard() };
    });
    const done = r.pages.filter((p) => p.rendered !== undefined);
    const median = (xs: number[]) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? NaN;
    const render = done.map((p) => p.rendered! - p.replied);
    const reply = done.map((p) => p.replied - p.start);
    const last = done.slice(-5).map((p) => p.rendered! - p.replied);
    const f = (x: number) => `${x.toFixed(1)} ms`;
    console.log(`feed list: ${done.at(-1)?.items ?? 0} cards in ${done.length} pages`);
    const reply0 = done[0] ? done[0].replied - done[0].start : NaN;
    console.log(
      `  time to first card        ${f(r.firstCard)}   (core reply to page 0: ${f(reply0)}, goal at most ${f(reply0 + 150)}; page 0 asked at ${f(done[0]?.start ?? NaN)})`,
    );
    console.log(
      `  render per page, median   ${f(median(render.slice()))}   (goal under 16.0 ms; core reply per page, median: ${f(median(reply.slice()))})`,
    );
    console.log(`  render per page, last 5   ${last.map(f).join(", ")}`);
    console.log(`  long tasks (>50 ms)       ${r.longTasks}   (floor: 0, goal at most 5)`);
  } finally {
    await core.stop();
    await feeds.close();
  }
});
