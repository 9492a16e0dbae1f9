// The page served with its backend settings pointed at a fresh tenant of the
// real test backend: one backend per worker, one tenant per test.
import { ensureE2eSite, STAND_INS } from "./auth-site";
import { test as base } from "./fixtures";
import { startStaticSite, type StaticSite } from "./static-server";
import { TestBackend, type AuthTenant } from "../../test/auth-backend";

export const authTest = base.extend<
  { tenant: AuthTenant; authSite: StaticSite },
  { backend: TestBackend; e2eRoot: string }
>({
  backend: [
    async ({}, use) => {
      const backend = await TestBackend.start();
      await use(backend);
      await backend.stop();
    },
    { scope: "worker", timeout: 120_000 },
  ],
  e2eRoot: [async ({}, use) => use(ensureE2eSite()), { scope: "worker", timeout: 900_000 }],
  tenant: async ({ backend }, use) => use(backend.tenant()),
  authSite: async ({ e2eRoot, tenant, backend }, use) => {
    const site = await startStaticSite({
      root: e2eRoot,
      replacements: (origin) => [
        [STAND_INS.backendUrl, tenant.url],
        [STAND_INS.anonKey, backend.anonKey],
        [STAND_INS.siteOrigin, origin],
      ],
    });
    await use(site);
    await site.close();
  },
  baseURL: async ({ authSite }, use) => use(authSite.origin),
});
