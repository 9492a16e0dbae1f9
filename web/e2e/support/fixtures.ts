import { test as base } from "@playwright/test";
import { requireKolvexctl, startCore, type CoreServer } from "./core-server";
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
