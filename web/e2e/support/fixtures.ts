import { test as base, expect } from "@playwright/test";
import { requireKolvexctl, startCore, type CoreServer } from "./core-server";
import { startFeedServer, type FeedServer } from "./feed-server";
import { BEYOND_LOOPBACK_ERROR, startTripwire, useProxy, type Tripwire } from "./offline";
import { startStaticSite, type StaticSite } from "./static-server";

interface WorkerFixtures {
  site: StaticSite;
  /** The proxy of this worker's cores: nothing may reach it. */
  tripwire: Tripwire;
}

interface TestFixtures {
  /** A fresh core with its own data directory, for one test. */
  core: CoreServer;
  /** Fails the test when its page or a core asked for anything beyond loopback. */
  loopbackOnly: void;
}

export const test = base.extend<TestFixtures, WorkerFixtures>({
  tripwire: [
    async ({}, use) => {
      const tripwire = await startTripwire();
      useProxy(tripwire.origin);
      await use(tripwire);
      await tripwire.close();
    },
    { scope: "worker" },
  ],
  loopbackOnly: [
    async ({ tripwire, context }, use) => {
      const before = tripwire.asked.length;
      const failed: string[] = [];
      context.on("requestfailed", (request) => {
        if (request.failure()?.errorText === BEYOND_LOOPBACK_ERROR) failed.push(`${request.method()} ${request.url()}`);
      });
      await use();
      expect([...tripwire.asked.slice(before), ...failed], "requests beyond loopback").toEqual([]);
    },
    { auto: true },
  ],
  site: [
    async ({}, use) => {
      const site = await startStaticSite();
      await use(site);
      await site.close();
    },
    { scope: "worker" },
  ],
  baseURL: async ({ site }, use) => use(site.origin),
  core: async ({}, use, testInfo) => {
    requireKolvexctl(testInfo);
    const core = await startCore();
    await use(core);
    await core.stop();
  },
});

export { expect };

/**
 * The fixtures above plus a feed server for the built-in sources and a core
 * that fetches them from it; `prepare` adds the test's own items and files.
 */
export function withFeeds({
  perSource,
  delayMs,
  prepare,
}: { perSource?: number; delayMs?: Record<string, number>; prepare?: (feeds: FeedServer) => void } = {}) {
  return test.extend<{ feeds: FeedServer; feedCore: CoreServer }>({
    feeds: async ({}, use) => {
      const feeds = await startFeedServer({ perSource, delayMs });
      prepare?.(feeds);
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
}
