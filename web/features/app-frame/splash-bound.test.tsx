import { act, render, screen } from "@testing-library/react";
import { useSyncExternalStore } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pagePartsModule } from "./deferred-parts";
import { INITIAL_SYNC_BOUND_MS } from "@/features/sync/readiness-bound";
import { appPage } from "@/test/app-page";
import { installFakeBridge } from "@/test/fake-bridge";
import { feedReply } from "@/test/feed-items";

// Signed in with sync on: the first sync of the session holds the splash.
vi.mock("@/features/auth/use-auth", () => {
  const state = {
    user: { id: "u1", email: "walker@example.test" },
    session: { access_token: "t1" },
    isLoading: false,
    isAuthenticated: true,
  };
  const get = () => state;
  return { useAuth: () => useSyncExternalStore(() => () => {}, get, get) };
});

describe("a first sync that outlasts its bound", () => {
  let answerSync: (() => void) | null = null;

  beforeEach(async () => {
    // The page's parts load as a module of their own: not on the faked clock.
    await pagePartsModule.load();
    vi.useFakeTimers();
    vi.spyOn(console, "log").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    localStorage.setItem("kolvex-sync-enabled", "true");
    installFakeBridge({
      get_sync_enabled: () => true,
      get_sync_status: () => ({ state: "idle" }),
      migrate_local_user: () => 0,
      cleanup_migrated_local_user: () => 0,
      sync_now: () =>
        new Promise((resolve) => {
          answerSync = () => resolve({ pushed: 0, pulled: 0, conflicts: 0, errors: [], synced_at: "" });
        }),
      fetch_feeds: (args) => feedReply(String(args.category), []),
      db_get: () => [],
      db_set: () => null,
    });
  });
  afterEach(() => {
    answerSync = null;
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
  const failedRun = () =>
    vi.mocked(console.log).mock.calls.filter((c) => String(c[0]).endsWith("[Desktop-Init] Initial sync failed:"));

  it("holds the splash until the bound, then the stores load and the page shows while the sync goes on", async () => {
    render(appPage());
    await advance(INITIAL_SYNC_BOUND_MS - 100);
    expect(screen.getByTestId("splash-screen")).toBeInTheDocument();

    await advance(200);
    expect(failedRun()).toEqual([]);
    // The fade and its fallback timer.
    await advance(2000);
    expect(screen.queryByTestId("splash-screen")).toBeNull();
    expect(screen.getByRole("navigation", { name: "Sidebar" })).toBeInTheDocument();
  });

  it("gives a sync that ends in time no bound", async () => {
    render(appPage());
    await advance(1000);
    answerSync!();
    await advance(INITIAL_SYNC_BOUND_MS);
    await advance(2000);
    expect(failedRun()).toEqual([]);
    expect(screen.queryByTestId("splash-screen")).toBeNull();
  });
});
