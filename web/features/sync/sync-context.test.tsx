import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Session, User } from "@supabase/supabase-js";
import { localAdapter } from "@/lib/storage/desktop-adapters";
import { fakeAuth } from "@/test/fake-auth";
import { installFakeBridge, type Handler } from "@/test/fake-bridge";
import { SyncProvider, useSyncContext } from "./sync-context";
import { getSyncEnabled, loadSyncEnabled, setSyncEnabled, SYNC_ENABLED_KEY } from "./sync-preference";

// The page's auth state, driven by the test: sign-in, token refresh, sign-out.
vi.mock("@/features/auth/use-auth", () => import("@/test/fake-auth"));

const USER = { id: "u1", email: "walker@example.test" } as User;
const session = (token: string) => ({ access_token: token, user: USER }) as unknown as Session;
const signIn = (token = "t1") =>
  act(() => fakeAuth.set({ user: USER, session: session(token), isAuthenticated: true, isLoading: false }));
const signOut = () => act(() => fakeAuth.set({ user: null, session: null, isAuthenticated: false }));

const REPORT = { pushed: 2, pulled: 1, conflicts: 0, errors: [], synced_at: "2026-12-17T10:00:00.000Z" };
const SYNCED = { state: "synced", last_sync_at: "2026-12-17T10:00:00.000Z" };

/** A promise the test settles by hand: a command still running in the core. */
function held<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

let bridge: ReturnType<typeof installFakeBridge>;
let lines: string[];

function setup(handlers: Record<string, Handler> = {}, { preference = true } = {}) {
  localStorage.setItem(SYNC_ENABLED_KEY, String(preference));
  let enabled = preference;
  bridge = installFakeBridge({
    get_sync_enabled: () => enabled,
    set_sync_enabled: (a) => void (enabled = a.enabled as boolean),
    get_sync_status: () => SYNCED,
    migrate_local_user: () => 0,
    sync_now: () => REPORT,
    cleanup_migrated_local_user: () => 0,
    migrate_cloud_to_local_user: () => 4,
    ...handlers,
  });
  const view = renderHook(() => useSyncContext(), {
    wrapper: ({ children }: { children: ReactNode }) => <SyncProvider>{children}</SyncProvider>,
  });
  return view;
}

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const commands = () => bridge.calls.map((c) => c.cmd).filter((c) => c !== "get_sync_enabled");
const syncCalls = () => bridge.calls.filter((c) => c.cmd === "sync_now");
const logged = (tag: string) => lines.filter((l) => l.startsWith(`[${tag}] `)).map((l) => l.slice(tag.length + 3));

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "requestAnimationFrame"],
  });
  fakeAuth.set({ user: null, session: null, isLoading: false, isAuthenticated: false });
  lines = [];
  // The time of day is checked once; the rest compares the tag and text.
  vi.spyOn(console, "log").mockImplementation((first: unknown, ...rest: unknown[]) => {
    const text = String(first);
    const match = /^\[\d\d:\d\d:\d\d\.\d{3}\] (.*)$/.exec(text);
    if (match) lines.push(rest.length ? `${match[1]} ${JSON.stringify(rest[0])}` : match[1]);
  });
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

describe("initial sync", () => {
  it("migrates, syncs, cleans up, reads the status and revalidates, in that order, once per sign-in", async () => {
    const { result } = setup({ migrate_local_user: () => 3, cleanup_migrated_local_user: () => 3 });
    await flush();
    expect(result.current.isReady).toBe(true);
    expect(result.current.isCloud).toBe(false);

    signIn();
    expect(result.current.isReady).toBe(false);
    await flush();
    expect(commands()).toEqual([
      "get_sync_status",
      "migrate_local_user",
      "sync_now",
      "cleanup_migrated_local_user",
      "get_sync_status",
    ]);
    expect(bridge.calls.find((c) => c.cmd === "sync_now")!.args).toEqual({ userId: "u1", token: "t1" });
    expect(logged("Desktop-Init")).toEqual([
      "Starting initial sync...",
      "Checking for local-user data to migrate...",
      "Migrated 3 records from local-user to u1",
      "Migration phase complete, switching to syncAdapter",
      "Running bidirectional sync...",
      `Sync complete: ${JSON.stringify(REPORT)}`,
      "Cleaned up 3 local-user backup records",
      "Triggering revalidation...",
      "Initial sync complete",
    ]);
    expect(logged("Storage")).toContain("Using localAdapter (migration pending)");
    expect(logged("Revalidation")).toEqual(["Key changed: 0 -> 1"]);
    expect(result.current).toMatchObject({ isReady: true, isCloud: true, isSyncEnabled: true, revalidationKey: 1 });
    expect(result.current.syncStatus).toEqual(SYNCED);
    expect(result.current.storage).not.toBe(localAdapter);

    // A token refresh starts no second run.
    signIn("t2");
    await flush();
    expect(syncCalls()).toHaveLength(1);
  });

  it("keeps the records of local-user when their migration failed", async () => {
    const { result } = setup({ migrate_local_user: () => Promise.reject("database is locked") });
    signIn();
    await flush();
    expect(commands()).not.toContain("cleanup_migrated_local_user");
    expect(commands()).toContain("sync_now");
    expect(logged("Desktop-Init")).toContain('Migration failed (continuing with sync): "database is locked"');
    expect(result.current.syncStatus).toEqual(SYNCED);
  });

  it.each([
    ["sync_now rejects", { sync_now: () => Promise.reject("backend unreachable") }, "Initial sync failed"],
    ["get_sync_status rejects", { get_sync_status: () => Promise.reject("database is locked") }, "Initial sync failed"],
  ])("%s: the run ends with the error status and storage becomes ready", async (_name, handlers, message) => {
    const { result } = setup(handlers as Record<string, Handler>);
    signIn();
    await flush();
    expect(result.current.isReady).toBe(true);
    expect(result.current.syncStatus).toMatchObject({ state: "error", message });
    expect(logged("Desktop-Init").some((l) => l.startsWith("Initial sync failed:"))).toBe(true);
  });

  it("lifts readiness after 30 s without ending the run: a late success still applies", async () => {
    const sync = held<unknown>();
    const { result } = setup({ migrate_local_user: () => 2, sync_now: () => sync.promise });
    signIn();
    await advance(29_000);
    expect(result.current.isReady).toBe(false);
    await advance(1_000);
    expect(result.current.isReady).toBe(true);
    expect(result.current.isInitialSyncComplete).toBe(false);
    expect(result.current.syncStatus).toMatchObject({ state: "syncing" });
    expect(logged("Desktop-Init").some((l) => l.startsWith("Initial sync failed"))).toBe(false);

    sync.resolve(REPORT);
    await flush();
    expect(commands()).toContain("cleanup_migrated_local_user");
    expect(result.current.syncStatus).toEqual(SYNCED);
    expect(result.current.isInitialSyncComplete).toBe(true);
    expect(result.current.revalidationKey).toBe(1);
    expect(logged("Desktop-Init").at(-1)).toBe("Initial sync complete");
  });

  it("switches to the sync adapter when a migration that outlasted the bound ends", async () => {
    const migration = held<unknown>();
    const { result } = setup({ migrate_local_user: () => migration.promise });
    signIn();
    await advance(30_000);
    expect(result.current.isReady).toBe(true);
    expect(result.current.storage).toBe(localAdapter);
    migration.resolve(1);
    await flush();
    expect(result.current.storage).not.toBe(localAdapter);
    expect(commands()).toContain("cleanup_migrated_local_user");
    expect(result.current.syncStatus).toEqual(SYNCED);
  });

  it("stops before the clean-up when the user signs out during the run", async () => {
    const sync = held<unknown>();
    const { result } = setup({ migrate_local_user: () => 2, sync_now: () => sync.promise });
    signIn();
    await flush();
    signOut();
    sync.resolve(REPORT);
    await flush();
    expect(commands()).not.toContain("cleanup_migrated_local_user");
    expect(result.current.isCloud).toBe(false);
    expect(result.current.storage).toBe(localAdapter);
  });

  it("starts when the preference is turned on while signed in", async () => {
    const { result } = setup({}, { preference: false });
    signIn();
    await flush();
    expect(commands()).not.toContain("sync_now");
    expect(result.current.isReady).toBe(true);
    await act(() => setSyncEnabled(true));
    await flush();
    expect(commands()).toContain("sync_now");
    expect(logged("Desktop-Init")).toContain("No local-user data to migrate");
  });
});

describe("periodic sync", () => {
  it("runs every 600 s after the initial sync, restarts its period on a token refresh and survives a failure", async () => {
    let fail = false;
    const { result } = setup({
      sync_now: () => (fail ? Promise.reject("backend unreachable") : REPORT),
    });
    signIn();
    await flush();
    expect(syncCalls()).toHaveLength(1);
    expect(logged("Desktop-Periodic")).toContain("Starting periodic sync interval (every 600s)");

    await advance(599_999);
    expect(syncCalls()).toHaveLength(1);
    await advance(1);
    expect(syncCalls()).toHaveLength(2);
    expect(result.current.revalidationKey).toBe(1);
    await advance(100);
    expect(logged("Desktop-Periodic")).toContain("Triggering revalidation (pushed=2, pulled=1)");
    expect(logged("Desktop-Periodic").at(-1)).toBe("Bidirectional sync complete");
    expect(result.current.revalidationKey).toBe(2);

    await advance(300_000);
    signIn("t2");
    await advance(300_000);
    expect(syncCalls()).toHaveLength(2);
    fail = true;
    await advance(300_000);
    expect(syncCalls()).toHaveLength(3);
    expect(syncCalls()[2].args.token).toBe("t2");
    expect(result.current.syncStatus).toMatchObject({ state: "error", message: "Sync failed" });
    expect(console.warn).toHaveBeenCalledWith("[SyncProvider] Periodic sync failed:", "backend unreachable");

    fail = false;
    await advance(600_050);
    expect(result.current.syncStatus).toEqual(SYNCED);
  });

  it("shows the message of an exception raised in the page", async () => {
    let first = true;
    const { result } = setup({ sync_now: () => (first ? ((first = false), REPORT) : null) });
    signIn();
    await flush();
    await advance(600_000);
    expect(result.current.syncStatus).toMatchObject({
      state: "error",
      message: "Cannot read properties of null (reading 'pushed')",
    });
  });

  it("logs why it does not run", async () => {
    setup({}, { preference: false });
    await flush();
    expect(logged("Desktop-Periodic")).toContain("Skipping: shouldSync=false, user=false, session=false");
  });

  it("skips a run while another sync is running", async () => {
    const manual = held<unknown>();
    let calls = 0;
    const { result } = setup({ sync_now: () => (++calls === 2 ? manual.promise : REPORT) });
    signIn();
    await flush();
    await advance(599_000);
    let report: unknown;
    const clicked = result.current.triggerSync().then((r) => (report = r));
    await advance(1_000);
    expect(syncCalls()).toHaveLength(2);
    expect(logged("Desktop-Periodic")).toContain("Skipping: another sync is running");
    manual.resolve(REPORT);
    await advance(200);
    await clicked;
    expect(report).toEqual(REPORT);
  });
});

describe("manual sync", () => {
  it("syncs, waits for a frame and 100 ms, revalidates and returns the report", async () => {
    const { result } = setup();
    signIn();
    await flush();
    let report: unknown;
    await act(async () => {
      const pending = result.current.triggerSync();
      await vi.advanceTimersByTimeAsync(0);
      expect(result.current.revalidationKey).toBe(1);
      await vi.advanceTimersByTimeAsync(120);
      report = await pending;
    });
    expect(report).toEqual(REPORT);
    expect(result.current.revalidationKey).toBe(2);
    expect(logged("Desktop-Manual")).toEqual([
      "Starting manual bidirectional sync...",
      "Running bidirectional sync...",
      `Sync complete: ${JSON.stringify(REPORT)}`,
      "Waiting for SQLite flush before revalidation...",
      "Triggering revalidation...",
      `Manual sync complete: ${JSON.stringify(REPORT)}`,
    ]);
  });

  it("without a session returns null and leaves the status as it was", async () => {
    const { result } = setup({ get_sync_status: () => ({ state: "pending", pending_count: 2 }) });
    await flush();
    const before = result.current.syncStatus;
    let report: unknown = "unset";
    await act(async () => {
      report = await result.current.triggerSync();
    });
    expect(report).toBeNull();
    expect(result.current.syncStatus).toBe(before);
    expect(syncCalls()).toHaveLength(0);
  });

  it('reports a rejected command as "Sync failed" and returns null', async () => {
    let first = true;
    const { result } = setup({
      sync_now: () => (first ? ((first = false), REPORT) : Promise.reject("HTTP 503")),
    });
    signIn();
    await flush();
    let report: unknown = "unset";
    await act(async () => {
      const pending = result.current.triggerSync();
      await vi.advanceTimersByTimeAsync(200);
      report = await pending;
    });
    expect(report).toBeNull();
    expect(result.current.syncStatus).toMatchObject({ state: "error", message: "Sync failed" });
    expect(console.error).toHaveBeenCalledWith("[SyncProvider] Sync failed:", "HTTP 503");
  });

  it("a click once a run has shown its outcome starts a new run, even while the finished one revalidates", async () => {
    let status: unknown = SYNCED;
    const { result } = setup({ get_sync_status: () => status });
    signIn();
    await flush();
    status = { state: "offline", pending_count: 1 };
    let first: Promise<unknown>;
    await act(async () => {
      first = result.current.triggerSync();
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(result.current.syncStatus).toEqual(status);
    expect(logged("Desktop-Manual")).not.toContain(`Manual sync complete: ${JSON.stringify(REPORT)}`);

    // The user clicks as soon as the button shows the outcome.
    status = SYNCED;
    let second: Promise<unknown>;
    await act(async () => {
      second = result.current.triggerSync();
      await vi.advanceTimersByTimeAsync(300);
    });
    await act(async () => void (await Promise.all([first!, second!])));
    expect(syncCalls()).toHaveLength(3);
    expect(result.current.syncStatus).toEqual(SYNCED);
  });

  it("a click during the initial sync joins it instead of starting another", async () => {
    const sync = held<unknown>();
    const { result } = setup({ sync_now: () => sync.promise });
    signIn();
    await flush();
    let report: unknown;
    const clicked = result.current.triggerSync().then((r) => (report = r));
    sync.resolve(REPORT);
    await flush();
    await clicked;
    expect(report).toEqual(REPORT);
    expect(syncCalls()).toHaveLength(1);
  });
});

describe("turning sync off", () => {
  it("moves the records back to local-user, then turns the preference off", async () => {
    const { result } = setup();
    signIn();
    await flush();
    let outcome: unknown;
    await act(async () => {
      outcome = await result.current.disableSync();
    });
    expect(outcome).toEqual({ success: true });
    expect(bridge.calls.find((c) => c.cmd === "migrate_cloud_to_local_user")!.args).toEqual({
      userId: "u1",
      accessToken: "t1",
    });
    expect(bridge.calls.find((c) => c.cmd === "set_sync_enabled")!.args).toEqual({ enabled: false });
    expect(logged("DisableSync")).toEqual([
      "Starting sync disable with migration...",
      "Desktop: fetching cloud data first...",
      "Desktop: migrated 4 records from cloud to local-user",
      "Sync disabled successfully",
    ]);
    expect(result.current).toMatchObject({ isCloud: false, isReady: true, isDisablingSyncInProgress: false });
    expect(result.current.storage).toBe(localAdapter);
    expect(getSyncEnabled()).toBe(false);
  });

  it("keeps sync on when the move fails", async () => {
    const { result } = setup({ migrate_cloud_to_local_user: () => Promise.reject("disk I/O error") });
    signIn();
    await flush();
    let outcome: unknown;
    await act(async () => {
      outcome = await result.current.disableSync();
    });
    expect(outcome).toEqual({ success: false, error: "Migration failed" });
    expect(logged("DisableSync")).toContain('Failed: Migration failed "disk I/O error"');
    expect(result.current.isCloud).toBe(true);
    expect(getSyncEnabled()).toBe(true);
  });

  it("with nobody signed in only turns the preference off", async () => {
    const { result } = setup();
    await flush();
    let outcome: unknown;
    await act(async () => {
      outcome = await result.current.disableSync();
    });
    expect(outcome).toEqual({ success: true });
    expect(commands()).not.toContain("migrate_cloud_to_local_user");
    expect(bridge.calls.find((c) => c.cmd === "set_sync_enabled")!.args).toEqual({ enabled: false });
  });

  it("waits for a running initial sync, so its clean-up cannot remove the records brought back", async () => {
    const sync = held<unknown>();
    const { result } = setup({ migrate_local_user: () => 2, sync_now: () => sync.promise });
    signIn();
    await flush();
    let outcome: unknown;
    const disabling = result.current.disableSync().then((r) => (outcome = r));
    await flush();
    expect(result.current.isDisablingSyncInProgress).toBe(true);
    expect(commands()).not.toContain("migrate_cloud_to_local_user");
    sync.resolve(REPORT);
    await flush();
    await disabling;
    expect(outcome).toEqual({ success: true });
    const order = commands();
    expect(order.indexOf("cleanup_migrated_local_user")).toBeLessThan(order.indexOf("migrate_cloud_to_local_user"));
  });
});

describe("connectivity", () => {
  it("reads the status at mount and on each network event", async () => {
    let state: unknown = { state: "offline", pending_count: 3 };
    const { result } = setup({ get_sync_status: () => state }, { preference: false });
    await flush();
    expect(result.current.syncStatus).toEqual(state);
    state = SYNCED;
    await act(async () => bridge.emit("network-online", null));
    await flush();
    expect(result.current.syncStatus).toEqual(SYNCED);
    expect(bridge.calls.filter((c) => c.cmd === "get_sync_status").at(-1)!.args).toEqual({ userId: "local-user" });
  });

  it("a status read before a newer one or before a sync run does not replace it when it answers late", async () => {
    const answers: ReturnType<typeof held<unknown>>[] = [];
    let holding = false;
    const { result } = setup({
      get_sync_status: () => {
        if (!holding) return SYNCED;
        answers.push(held<unknown>());
        return answers.at(-1)!.promise;
      },
    });
    signIn();
    await flush();
    const OFFLINE = { state: "offline", pending_count: 1 };

    // Offline, then a manual sync that succeeds before the probe's answer arrives.
    holding = true;
    await act(async () => bridge.emit("network-offline", null));
    holding = false;
    await act(async () => {
      const run = result.current.triggerSync();
      await vi.advanceTimersByTimeAsync(200);
      await run;
    });
    expect(result.current.syncStatus).toEqual(SYNCED);
    await act(async () => answers[0].resolve(OFFLINE));
    await flush();
    expect(result.current.syncStatus).toEqual(SYNCED);

    // Two events: the first one's answer, arriving last, is not the status.
    holding = true;
    await act(async () => bridge.emit("network-offline", null));
    await act(async () => bridge.emit("network-online", null));
    await act(async () => answers[2].resolve(SYNCED));
    await act(async () => answers[1].resolve(OFFLINE));
    await flush();
    expect(result.current.syncStatus).toEqual(SYNCED);
  });
});

describe("sync preference", () => {
  beforeEach(() => vi.useRealTimers());

  it.each([
    ["true", true],
    ["false", false],
    ["TRUE", false],
    ["1", false],
    [null, false],
  ])("the mirror %s reads as %s", (stored, expected) => {
    if (stored !== null) localStorage.setItem(SYNC_ENABLED_KEY, stored);
    expect(getSyncEnabled()).toBe(expected);
  });

  it("takes the core's answer over the mirror, and the mirror when the core fails", async () => {
    localStorage.setItem(SYNC_ENABLED_KEY, "true");
    installFakeBridge({ get_sync_enabled: () => false });
    expect(await loadSyncEnabled()).toBe(false);
    expect(localStorage.getItem(SYNC_ENABLED_KEY)).toBe("false");

    localStorage.setItem(SYNC_ENABLED_KEY, "true");
    installFakeBridge({ get_sync_enabled: () => Promise.reject("no such table: settings") });
    expect(await loadSyncEnabled()).toBe(true);
    expect(console.warn).toHaveBeenCalledWith("Desktop sync preference not available:", "no such table: settings");
  });

  it("announces a change even when the core cannot store it", async () => {
    installFakeBridge({ set_sync_enabled: () => Promise.reject("read-only database") });
    const seen: unknown[] = [];
    const listener = (e: Event) => seen.push((e as CustomEvent).detail);
    window.addEventListener("sync-preference-changed", listener);
    await setSyncEnabled(true);
    window.removeEventListener("sync-preference-changed", listener);
    expect(seen).toEqual([true]);
    expect(localStorage.getItem(SYNC_ENABLED_KEY)).toBe("true");
  });
});

it("useSyncContext outside the provider throws", () => {
  vi.useRealTimers();
  expect(() => renderHook(() => useSyncContext())).toThrow("useSyncContext must be used within SyncProvider");
});
