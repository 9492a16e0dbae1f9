import { test as base } from "@playwright/test";
import { requireKolvexctl, startCore, type CoreServer } from "./core-server";
import { startFeedServer, type FeedServer } from "./feed-server";
import { startStaticSite, type StaticSite } from "./static-server";

interface WorkerFixtures {
  site: StaticSite;
}

interface TestFixtures {
  /** A fresh core with its own data directory, for one test. */
  core: CoreServer;
}

export const test = base.extend<TestFixtures, WorkerFixtures>({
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

export { expect } from "@playwright/test";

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
