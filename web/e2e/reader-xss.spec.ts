// Hostile article markup through the reader, against the real core: a
// custom feed on loopback carries one payload per item.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { expect, test } from "./support/fixtures";
import { rssFeed, startFeedServer, type FeedServer } from "./support/feed-server";
import { actAsShell } from "./support/shell";

interface Payload {
  name: string;
  html: string;
  /** The title of the player the payload's paragraph becomes, which hides the rest of it. */
  player?: string;
}

const corpus: Payload[] = JSON.parse(readFileSync(join(__dirname, "fixtures/xss-corpus.json"), "utf8"));
const probe = readFileSync(join(__dirname, "fixtures/reader-probe.js"), "utf8");

test.describe.configure({ timeout: 300_000 });

function serveCorpus(feeds: FeedServer) {
  const now = Date.now();
  const items = corpus.map((p, n) => ({
    title: `Hostile case ${n}`,
    path: `/xss/${n}`,
    pubDate: new Date(now - n * 60_000),
    // Enough harmless text that the article, not its snippet, is shown.
    description: `<p>Case ${n}: ${p.name}, with text around the payload.</p>${p.html}<p>The end of case ${n}.</p>`,
  }));
  feeds.files.set("/hostile.rss", { type: "application/rss+xml", body: rssFeed("Hostile", items, feeds.origin) });
}

/** Every command, link opening and raw message the page sends to the shell. */
function recordBridge() {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any -- the page's own globals, replaced wholesale
  const w = window as unknown as Record<string, any>;
  const calls: unknown[] = [];
  w.__bridgeCalls = calls;
  const api = w.__KOLVEX__;
  const invoke = api.core.invoke;
  api.core.invoke = (cmd: string, args: unknown) => {
    calls.push({ cmd, args });
    return invoke(cmd, args);
  };
  const openUrl = api.opener.openUrl;
  api.opener.openUrl = (url: string) => {
    calls.push({ cmd: "open", args: url });
    return openUrl(url);
  };
  w.__KOLVEX_IPC__.postMessage = (text: string) => void calls.push({ cmd: "ipc", args: text });
}

const bridgeCalls = (page: Page) =>
  // eslint-disable-next-line @typescript-eslint/no-explicit-any -- recorded arguments of any command
  page.evaluate(() => (window as unknown as { __bridgeCalls: { cmd: string; args: any }[] }).__bridgeCalls.slice());

test("no payload of the corpus runs, escapes the panel or reaches the bridge", async ({ page, core }) => {
  expect(corpus.length).toBeGreaterThanOrEqual(40);
  const feeds = await startFeedServer({ perSource: 1 });
  try {
    serveCorpus(feeds);
    await page
      .context()
      .route(/^https:\/\/www\.(youtube|instagram)\.com\//, (route) =>
        route.fulfill({ contentType: "text/html", body: "player" }),
      );
    await page.context().route(
      (url) =>
        url.protocol.startsWith("http") &&
        !/^(127\.0\.0\.1|localhost)$/.test(url.hostname) &&
        !/youtube|instagram/.test(url.hostname),
      (route) => route.abort(),
    );
    await actAsShell(page, { coreUrl: core.url });
    await page.addInitScript(recordBridge);
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.goto("/app");
    await page.evaluate(async (url) => {
      const feed = {
        id: "hostile",
        user_id: "local-user",
        name: "Hostile",
        url,
        category: "music",
        position: 0,
        added_at: new Date().toISOString(),
        deleted_at: null,
      };
      await window.__KOLVEX__!.core.invoke("db_set", { table: "custom_feeds", data: feed, userId: "local-user" });
      localStorage.setItem("feed-reader-navigation", JSON.stringify({ view: "custom-feed", customFeedId: "hostile" }));
    }, `${feeds.origin}/hostile.rss`);
    await page.reload();

    const reader = page.getByTestId("reader");
    for (const [n, payload] of corpus.entries()) {
      const title = `Hostile case ${n}`;
      await page.getByTestId("item-card").getByRole("button", { name: title, exact: true }).click();
      if (payload.player) await expect(reader.getByTitle(payload.player), payload.name).toBeVisible();
      else await expect(reader.getByTestId("reader-text"), payload.name).toContainText(`The end of case ${n}.`);
      const from = (await bridgeCalls(page)).length;
      const report = await page.evaluate(`(${probe})()`);
      expect(report, payload.name).toEqual({ flag: null, elements: [], attributes: [], escaped: [] });
      for (const call of (await bridgeCalls(page)).slice(from)) {
        // Only the reader's own lookups and links to the web or mail may pass.
        const ok =
          (call.cmd === "fetch_og_metadata" && String(call.args.url).startsWith(`${feeds.origin}/xss/`)) ||
          (call.cmd === "open" && /^(https?:\/\/127\.0\.0\.1[:/]|mailto:)/.test(call.args));
        expect(ok, `${payload.name}: ${JSON.stringify(call)}`).toBe(true);
      }
      // The probe may have left focus inside a player's frame, where Escape belongs to the frame.
      await reader.getByRole("button", { name: "Close", exact: true }).click();
      await expect(reader).toBeHidden();
    }
    expect(await page.evaluate(() => (window as unknown as { __xss?: unknown }).__xss ?? null)).toBeNull();
  } finally {
    await feeds.close();
  }
});
