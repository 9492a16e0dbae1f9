// Vitest's side of the test backend: one per describe block, a tenant and a
// fresh page auth state per test.
import { configure } from "@testing-library/react";
import { afterAll, beforeAll, beforeEach, vi } from "vitest";
import { resetAuthStoreForTests } from "@/lib/auth/auth-store";
import { TestBackend, type AuthTenant } from "./auth-backend";

export const TEST_SITE_ORIGIN = "http://127.0.0.1:9";

/** Points the page's settings at a tenant, or at no backend at all. */
export function configurePage(tenant: AuthTenant | null): void {
  process.env.NEXT_PUBLIC_BACKEND_URL = tenant ? tenant.url : "";
  process.env.NEXT_PUBLIC_ANON_API_KEY = tenant ? tenant.backend.anonKey : "";
  process.env.NEXT_PUBLIC_SITE_ORIGIN = TEST_SITE_ORIGIN;
}

/**
 * For a describe block: one backend for the block, a fresh tenant and a
 * fresh page auth state for each test, read through the returned getters.
 */
export function useAuthBackend(): { backend(): TestBackend; tenant(): AuthTenant } {
  let backend: TestBackend | undefined;
  let tenant: AuthTenant | undefined;
  // Every step waits on a real backend, which a loaded machine answers slowly.
  vi.setConfig({ testTimeout: 30_000 });
  configure({ asyncUtilTimeout: 10_000 });
  beforeAll(async () => {
    // Clients of earlier tests must not reach this test's subscribers; in a
    // page the store unsubscribes them, here they would also share a channel.
    vi.stubGlobal("BroadcastChannel", undefined);
    backend = await TestBackend.start();
  }, 90_000);
  afterAll(async () => backend?.stop(), 60_000);
  beforeEach(() => {
    tenant = backend!.tenant();
    configurePage(tenant);
    resetAuthStoreForTests();
  });
  return { backend: () => backend!, tenant: () => tenant! };
}
