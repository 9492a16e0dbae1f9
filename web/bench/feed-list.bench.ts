// Time to the first card, render time per page while 1,000 items load by
// infinite scroll, and long tasks, each beside the core's own reply time for
// the same requests (the floor the page cannot beat).
import { test } from "../e2e/support/fixtures";
import { startCore } from "../e2e/support/core-server";
import { startFeedServer } from "../e2e/support/feed-server";
import { actAsShell } from "../e2e/support/shell";
import { EXIT_FADE_MS } from "../features/startup/components/splash-screen";

function instrument() {
  const w = window as unknown as Record<string, unknown>;
  const pages: { start: number; replied: number; before: number; rendered?: number; items?: number }[] = [];
  // Every other command: the store reads that the readiness flags wait for.
  const calls: { cmd: string; key?: unknown; start: number; replied: number }[] = [];
  const commits: number[] = [];
  const marks: Record<string, number> = {};
  const mark = (name: string, at = performance.now()) => (marks[name] ??= at);
  let longTasks = 0;
  let firstCard: number | undefined;
  new PerformanceObserver((list) => (longTasks += list.getEntries().length)).observe({
    type: "longtask",
    buffered: true,
  });
  // React reports each commit to a devtools hook when one is present: the
  // first commit of the root is the end of hydration, AppFrame's first render.
  w.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject() {
      mark("react loaded");
      return 1;
    },
    onCommitFiberRoot() {
      mark("hydrated");
      if (firstCard === undefined) commits.push(performance.now());
    },
    onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {},
    checkDCE() {},
  };
  document.addEventListener(
    "transitionend",
    (e) => {
      const t = e.target as HTMLElement;
      if (t.dataset?.testid === "splash-screen" && e.propertyName === "opacity") mark("transition end");
    },
    true,
  );
  const cards = () => document.querySelectorAll("[data-testid=item-card]").length;
  // The page may be in the document before it shows (rendered hidden under
  // the splash), so the first card counts only once it can be seen.
  const seen = (selector: string) => document.querySelector(selector)?.checkVisibility() === true;
  new MutationObserver(() => {
    // A step is timed when its commit is seen, before checkVisibility() forces
    // the style work that the browser would do for the next frame anyway.
    const seenAt = performance.now();
    const splash = document.querySelector("[data-testid=splash-screen]");
    if (splash && splash.getAttribute("aria-busy") === "false") mark("exiting set", seenAt);
    if (!splash && marks["exiting set"] !== undefined) mark("splash gone", seenAt);
    if (document.querySelector("[data-testid=main-column]")) mark("page in the document", seenAt);
    if (marks["page shown"] === undefined && seen("[data-testid=main-column]")) mark("page shown", seenAt);
    const n = cards();
    if (n > 0 && firstCard === undefined && seen("[data-testid=item-card]")) firstCard = seenAt;
    const open = pages.find((p) => p.rendered === undefined && p.replied > 0 && n > p.before);
    if (open) {
      open.rendered = performance.now();
      open.items = n;
    }
  }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ["aria-busy", "style"] });
  // Wraps the page API the shell defines just before this script runs.
  const api = w.__KOLVEX__ as { core: { invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> } };
  const invoke = api.core.invoke;
  api.core.invoke = async (cmd, args) => {
    if (cmd !== "fetch_feeds") {
      const call = {
        cmd,
        key: [args?.table, args?.key].filter(Boolean).join("/"),
        start: performance.now(),
        replied: 0,
      };
      calls.push(call);
      try {
        return await invoke(cmd, args);
      } finally {
        call.replied = performance.now();
      }
    }
    const page = { start: performance.now(), replied: 0, before: cards() };
    pages.push(page);
    const answer = await invoke(cmd, args);
    page.replied = performance.now();
    return answer;
  };
  w.__bench = { pages, calls, marks, commits, longTasks: () => longTasks, firstCard: () => firstCard, cards };
}

interface Breakdown {
  marks: Record<string, number>;
  calls: { cmd: string; key?: unknown; start: number; replied: number }[];
  commits: number[];
  scripts: { name: string; end: number }[];
  domContentLoaded: number;
}

/** The start-up path from navigation start to the first card, one line per step. */
function printStartup(b: Breakdown, page0: { start: number; replied: number } | undefined, firstCard: number) {
  const f = (x: number | undefined) =>
    x === undefined || Number.isNaN(x) ? "      -" : `${x.toFixed(0).padStart(5)} ms`;
  const exiting = b.marks["exiting set"] ?? Infinity;
  const reads = b.calls.filter((c) => c.replied > 0 && c.replied <= exiting);
  const lastRead = reads.length ? Math.max(...reads.map((c) => c.replied)) : NaN;
  const scriptsEnd = b.scripts.length ? Math.max(...b.scripts.map((s) => s.end)) : NaN;
  const steps: [string, number | undefined][] = [
    ["navigation start", 0],
    ["scripts loaded", scriptsEnd],
    ["DOMContentLoaded", b.domContentLoaded],
    ["react loaded", b.marks["react loaded"]],
    ["hydrated (AppFrame first render)", b.marks["hydrated"]],
    ["page 0 asked", page0?.start],
    ["page 0 replied", page0?.replied],
    ["last store read answered", lastRead],
    ["exiting set", b.marks["exiting set"]],
    ["fade transition end", b.marks["transition end"]],
    ["splash gone", b.marks["splash gone"]],
    ["page in the document", b.marks["page in the document"]],
    ["page shown", b.marks["page shown"]],
    ["first card", firstCard],
  ];
  // In the order they happened: scripts run async, so some steps overlap.
  const timed = steps.filter((s): s is [string, number] => s[1] !== undefined && !Number.isNaN(s[1]));
  timed.sort((a, c) => a[1] - c[1]);
  console.log("  start-up, from navigation start (step, time, since the step before):");
  timed.forEach(([name, at], i) => {
    console.log(`    ${name.padEnd(34)}${f(at)}   +${f(at - (timed[i - 1]?.[1] ?? 0)).trim()}`);
  });
  const missing = steps.filter(([, at]) => at === undefined || Number.isNaN(at)).map(([name]) => name);
  if (missing.length > 0) console.log(`    not seen: ${missing.join(", ")}`);
  const first = reads.length ? Math.min(...reads.map((c) => c.start)) : NaN;
  console.log(
    `    store reads before exiting: ${reads.length}, first asked ${f(first).trim()}, ` +
      reads
        .slice()
        .sort((a, c) => a.start - c.start)
        .map((c) => `${c.cmd}${c.key ? ` ${String(c.key)}` : ""} ${c.start.toFixed(0)}-${c.replied.toFixed(0)}`)
        .join(", "),
  );
  console.log(`    React commits before the first card: ${b.commits.map((t) => t.toFixed(0)).join(" ")}`);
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
    const breakdown: Breakdown = await page.evaluate(() => {
      const b = (window as never as { __bench: Pick<Breakdown, "marks" | "calls" | "commits"> }).__bench;
      const nav = performance.getEntriesByType("navigation")[0] as PerformanceNavigationTiming | undefined;
      const scripts = (performance.getEntriesByType("resource") as PerformanceResourceTiming[])
        .filter((e) => e.initiatorType === "script" && e.startTime < (b.marks["hydrated"] ?? Infinity))
        .map((e) => ({ name: e.name, end: e.responseEnd }));
      return {
        marks: b.marks,
        calls: b.calls,
        commits: b.commits,
        scripts,
        domContentLoaded: nav?.domContentLoadedEventEnd ?? NaN,
      };
    });
    const done = r.pages.filter((p) => p.rendered !== undefined);
    const median = (xs: number[]) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? NaN;
    const render = done.map((p) => p.rendered! - p.replied);
    const reply = done.map((p) => p.replied - p.start);
    const last = done.slice(-5).map((p) => p.rendered! - p.replied);
    const f = (x: number) => `${x.toFixed(1)} ms`;
    console.log(`feed list: ${done.at(-1)?.items ?? 0} cards in ${done.length} pages`);
    const reply0 = done[0] ? done[0].replied - done[0].start : NaN;
    // The splash's 500 ms fade sits between the reply and the page, so the
    // goal is counted from the ask: reply + fade + 150 ms.
    const asked = done[0]?.start ?? NaN;
    const fromAsk = r.firstCard - asked;
    console.log(`  time to first card        ${f(r.firstCard)} from navigation start; page 0 asked at ${f(asked)}`);
    console.log(
      `  first card after the ask  ${f(fromAsk)}   (core reply to page 0: ${f(reply0)}, goal at most reply + ${EXIT_FADE_MS} ms fade + 150 ms = ${f(reply0 + EXIT_FADE_MS + 150)})`,
    );
    printStartup(breakdown, done[0], r.firstCard);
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
