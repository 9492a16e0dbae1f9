"use client";
// Whether the signed-in user's records sync with the cloud, which storage
// adapter the record hooks use, and the runs of the core's sync commands.
//
// Every run (the initial sync of a sign-in, the periodic and manual syncs and
// turning sync off) goes through one serial queue: the core's migrations and
// syncs must never interleave, or a clean-up of "local-user" could delete rows
// that another run had just moved there. A run whose sign-in or preference
// changed while it waited or ran stops at its next step.
import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { useAuth } from "@/features/auth/use-auth";
import {
  cleanupMigratedLocalUser,
  getSyncStatus,
  isDesktopShell,
  listen,
  migrateCloudToLocalUser,
  migrateLocalUser,
  syncNow,
} from "@/lib/bridge/native-bridge";
import type { SyncReport, SyncStatus } from "@/lib/bridge/types";
import { LOCAL_USER_ID, localAdapter, syncAdapter } from "@/lib/storage/desktop-adapters";
import { localStorageAdapter, type StorageAdapter } from "@/lib/storage/keys";
import { INITIAL_SYNC_BOUND_MS } from "./readiness-bound";
import { syncLog } from "./sync-log";
import { getSyncEnabled, loadSyncEnabled, onSyncPreferenceChange, setSyncEnabled } from "./sync-preference";

export const PERIODIC_SYNC_MS = 600_000;

export type DisableSyncResult = { success: true } | { success: false; error: string };

export interface SyncContextValue {
  storage: StorageAdapter;
  isCloud: boolean;
  isSyncEnabled: boolean;
  isReady: boolean;
  isInitialSyncComplete: boolean;
  syncStatus: SyncStatus;
  triggerSync(): Promise<SyncReport | null>;
  revalidationKey: number;
  triggerRevalidation(): void;
  disableSync(): Promise<DisableSyncResult>;
  isDisablingSyncInProgress: boolean;
}

export const SyncContext = createContext<SyncContextValue | null>(null);

/** A rejected command carries the core's text, not an Error: it gets the fixed wording. */
function failureMessage(error: unknown, forRejection: string): string {
  return error instanceof Error ? error.message : forRejection;
}

/** The next animation frame, then `ms`: lets the core's writes settle before hooks read again. */
function settle(ms: number): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, ms)));
}

class RunStopped extends Error {}

/** What a run's work is handed: whether it may go on, and the mark that its outcome is on screen. */
interface RunControl {
  alive(): boolean;
  shown(): void;
}

export function SyncProvider({ children }: { children: ReactNode }) {
  const { user, session, isLoading, isAuthenticated } = useAuth();
  const [syncEnabled, setSyncEnabledState] = useState(getSyncEnabled);
  const [syncStatus, setSyncStatus] = useState<SyncStatus>({ state: "idle" });
  const [isInitialSyncComplete, setIsInitialSyncComplete] = useState(false);
  const [isMigrationComplete, setIsMigrationComplete] = useState(false);
  // The first sync outlasted its bound: the stores load while it goes on.
  const [isPastBound, setIsPastBound] = useState(false);
  const [revalidationKey, setRevalidationKey] = useState(0);
  const [isDisablingSyncInProgress, setIsDisabling] = useState(false);

  const inShell = isDesktopShell();
  const userId = user?.id ?? null;
  const shouldSync = inShell && isAuthenticated && syncEnabled;
  const isReady = !isLoading && (!shouldSync || isInitialSyncComplete || isPastBound);

  // The user the initial sync was started for; a flag that redraws nothing.
  const initialSyncStartedFor = useRef<string | null>(null);
  const keyRef = useRef(0);
  const sessionRef = useRef(session);
  const userIdRef = useRef(userId);
  // Changes with every sign-in, sign-out and preference change.
  const generation = useRef(0);
  const queue = useRef<Promise<unknown>>(Promise.resolve());
  const syncRun = useRef<Promise<SyncReport | null> | null>(null);
  // The run a click joins: queued or working, until it has shown its outcome.
  // A click after that starts a run of its own, queued behind it.
  const joinableRun = useRef<Promise<SyncReport | null> | null>(null);
  const disabling = useRef(false);
  // Bumped by every status shown and every status read: a read that answers
  // after a newer one, or after a run showed its own, is stale.
  const statusSeq = useRef(0);

  useLayoutEffect(() => {
    sessionRef.current = session;
    userIdRef.current = userId;
  }, [session, userId]);
  useLayoutEffect(() => {
    generation.current += 1;
  }, [shouldSync, userId]);

  const enqueue = useCallback(<T,>(run: () => Promise<T>): Promise<T> => {
    const next = queue.current.then(run, run);
    queue.current = next.catch(() => undefined);
    return next;
  }, []);

  const showStatus = useCallback((status: SyncStatus) => {
    statusSeq.current += 1;
    setSyncStatus(status);
  }, []);

  const triggerRevalidation = useCallback(() => {
    const old = keyRef.current;
    keyRef.current = old + 1;
    setRevalidationKey(keyRef.current);
    syncLog("Revalidation", `Key changed: ${old} -> ${keyRef.current}`);
  }, []);

  const storage = useMemo<StorageAdapter>(() => {
    if (!inShell) return localStorageAdapter;
    if (shouldSync && userId) {
      if (isMigrationComplete) return syncAdapter(userId);
      syncLog("Storage", "Using localAdapter (migration pending)");
    }
    return localAdapter;
  }, [inShell, shouldSync, userId, isMigrationComplete]);

  // The preference: the mirror first, then the core's answer, then every change.
  useEffect(() => {
    let mounted = true;
    void loadSyncEnabled().then((enabled) => mounted && setSyncEnabledState(enabled));
    const stop = onSyncPreferenceChange(setSyncEnabledState);
    return () => {
      mounted = false;
      stop();
    };
  }, []);

  // Connectivity. While a run is under way its own outcome decides the status.
  useEffect(() => {
    if (!inShell) return;
    let mounted = true;
    const refresh = async () => {
      const seq = ++statusSeq.current;
      try {
        const status = await getSyncStatus(userIdRef.current ?? LOCAL_USER_ID);
        if (mounted && seq === statusSeq.current && !syncRun.current && !disabling.current) setSyncStatus(status);
      } catch (error) {
        console.error("[SyncProvider] Failed to get sync status:", error);
      }
    };
    void refresh();
    const stops = [listen("network-online", () => void refresh()), listen("network-offline", () => void refresh())];
    return () => {
      mounted = false;
      for (const stop of stops) void stop.then((unlisten) => unlisten()).catch(() => undefined);
    };
  }, [inShell]);

  /** Runs one sync as the queue's next entry; a click before it shows its outcome shares its result. */
  const startSyncRun = useCallback(
    (work: (run: RunControl) => Promise<SyncReport | null>): Promise<SyncReport | null> => {
      const gen = generation.current;
      const control: RunControl = {
        alive: () => generation.current === gen,
        shown: () => {
          if (joinableRun.current === run) joinableRun.current = null;
        },
      };
      const run = enqueue(() => work(control)).finally(() => {
        if (syncRun.current === run) syncRun.current = null;
        control.shown();
      });
      syncRun.current = run;
      joinableRun.current = run;
      return run;
    },
    [enqueue],
  );

  // The initial sync, once per sign-in.
  useEffect(() => {
    if (!shouldSync || !userId || !session) {
      setIsInitialSyncComplete(false);
      setIsMigrationComplete(false);
      setIsPastBound(false);
      initialSyncStartedFor.current = null;
      return;
    }
    // A token refresh or a repeated sign-in event starts no second run. The
    // run switches the adapter itself once its migration step is over, so a
    // session change during that step cannot switch it early.
    if (initialSyncStartedFor.current === userId) return;
    initialSyncStartedFor.current = userId;
    setIsInitialSyncComplete(false);
    setIsPastBound(false);

    const gen = generation.current;
    // Past the bound the splash lifts and the stores load what this device
    // holds; the run goes on, and its outcome applies when it ends.
    const limit = setTimeout(() => {
      if (generation.current !== gen) return;
      syncLog("Desktop-Init", "Initial sync still running: showing local data meanwhile");
      setIsPastBound(true);
    }, INITIAL_SYNC_BOUND_MS);

    void startSyncRun(async ({ alive, shown }) => {
      const end = (status: SyncStatus) => {
        clearTimeout(limit);
        setIsInitialSyncComplete(true);
        showStatus(status);
        shown();
      };
      const step = () => {
        if (!alive()) throw new RunStopped();
      };
      try {
        step();
        syncLog("Desktop-Init", "Starting initial sync...");
        showStatus({ state: "syncing", progress: 0 });
        syncLog("Desktop-Init", "Checking for local-user data to migrate...");
        let migrated = false;
        try {
          const count = await migrateLocalUser(userId);
          migrated = true;
          if (count > 0) syncLog("Desktop-Init", `Migrated ${count} records from local-user to ${userId}`);
          else syncLog("Desktop-Init", "No local-user data to migrate");
        } catch (error) {
          syncLog("Desktop-Init", "Migration failed (continuing with sync):", error);
        }
        step();
        setIsMigrationComplete(true);
        syncLog("Desktop-Init", "Migration phase complete, switching to syncAdapter");
        syncLog("Desktop-Init", "Running bidirectional sync...");
        const report = await syncNow(userId, sessionRef.current?.access_token ?? "");
        syncLog("Desktop-Init", "Sync complete:", report);
        step();
        // Only rows this run copied may go: a failed migration leaves them the only copy.
        if (migrated) {
          try {
            const cleaned = await cleanupMigratedLocalUser();
            if (cleaned > 0) syncLog("Desktop-Init", `Cleaned up ${cleaned} local-user backup records`);
          } catch (error) {
            syncLog("Desktop-Init", "Cleanup warning (non-critical):", error);
          }
        }
        step();
        const status = await getSyncStatus(userId);
        step();
        end(status);
        syncLog("Desktop-Init", "Triggering revalidation...");
        triggerRevalidation();
        syncLog("Desktop-Init", "Initial sync complete");
        return report;
      } catch (error) {
        if (error instanceof RunStopped || !alive()) {
          clearTimeout(limit);
          return null;
        }
        syncLog("Desktop-Init", "Initial sync failed:", error);
        end({ state: "error", message: failureMessage(error, "Initial sync failed"), retry_at: null });
        return null;
      }
    });
  }, [shouldSync, userId, session, startSyncRun, showStatus, triggerRevalidation]);

  /** One push and pull after the initial sync: by the timer, or by the sync button. */
  const bidirectionalSync = useCallback(
    (id: string, tag: "Desktop-Periodic" | "Desktop-Manual") =>
      startSyncRun(async ({ alive, shown }) => {
        const manual = tag === "Desktop-Manual";
        if (!alive()) return null;
        try {
          syncLog(tag, manual ? "Starting manual bidirectional sync..." : "Starting bidirectional sync...");
          showStatus({ state: "syncing", progress: 0 });
          if (manual) syncLog(tag, "Running bidirectional sync...");
          const report = await syncNow(id, sessionRef.current?.access_token ?? "");
          syncLog(tag, "Sync complete:", report);
          const status = await getSyncStatus(id);
          if (!alive()) return report;
          showStatus(status);
          shown();
          syncLog(
            tag,
            manual
              ? "Waiting for SQLite flush before revalidation..."
              : `Triggering revalidation (pushed=${report.pushed}, pulled=${report.pulled})`,
          );
          await settle(manual ? 100 : 50);
          if (manual) syncLog(tag, "Triggering revalidation...");
          triggerRevalidation();
          if (manual) syncLog(tag, "Manual sync complete:", report);
          else syncLog(tag, "Bidirectional sync complete");
          return report;
        } catch (error) {
          syncLog(tag, "Sync failed:", error);
          if (manual) console.error("[SyncProvider] Sync failed:", error);
          else console.warn("[SyncProvider] Periodic sync failed:", error);
          if (alive()) showStatus({ state: "error", message: failureMessage(error, "Sync failed"), retry_at: null });
          shown();
          return null;
        }
      }),
    [startSyncRun, showStatus, triggerRevalidation],
  );

  const periodicSync = useCallback(() => {
    const id = userIdRef.current;
    if (!id || !sessionRef.current) return;
    if (syncRun.current || disabling.current) {
      syncLog("Desktop-Periodic", "Skipping: another sync is running");
      return;
    }
    void bidirectionalSync(id, "Desktop-Periodic");
  }, [bidirectionalSync]);

  useEffect(() => {
    if (!shouldSync || !userId || !session) {
      syncLog(
        "Desktop-Periodic",
        `Skipping: shouldSync=${shouldSync}, user=${userId !== null}, session=${session !== null}`,
      );
      return;
    }
    if (!isInitialSyncComplete) {
      syncLog("Desktop-Periodic", "Waiting for initial sync to complete...");
      return;
    }
    syncLog("Desktop-Periodic", `Starting periodic sync interval (every ${PERIODIC_SYNC_MS / 1000}s)`);
    const timer = setInterval(periodicSync, PERIODIC_SYNC_MS);
    return () => clearInterval(timer);
  }, [shouldSync, userId, session, isInitialSyncComplete, periodicSync]);

  const triggerSync = useCallback(async (): Promise<SyncReport | null> => {
    const id = userIdRef.current;
    if (!id || !sessionRef.current) return null;
    // A click during a run waits for that run instead of starting another.
    if (joinableRun.current) return joinableRun.current;
    return bidirectionalSync(id, "Desktop-Manual");
  }, [bidirectionalSync]);

  const disableSync = useCallback(async (): Promise<DisableSyncResult> => {
    const id = userIdRef.current;
    // Signed out there is nothing of this device in the cloud to bring back.
    if (!id) {
      await setSyncEnabled(false);
      return { success: true };
    }
    disabling.current = true;
    setIsDisabling(true);
    syncLog("DisableSync", "Starting sync disable with migration...");
    try {
      return await enqueue(async (): Promise<DisableSyncResult> => {
        syncLog("DisableSync", "Desktop: fetching cloud data first...");
        const count = await migrateCloudToLocalUser(id, sessionRef.current?.access_token ?? "");
        syncLog("DisableSync", `Desktop: migrated ${count} records from cloud to local-user`);
        // The preference event ends sync; the initial-sync flags reset with it.
        await setSyncEnabled(false);
        triggerRevalidation();
        syncLog("DisableSync", "Sync disabled successfully");
        return { success: true };
      });
    } catch (error) {
      const message = failureMessage(error, "Migration failed");
      syncLog("DisableSync", `Failed: ${message}`, error);
      return { success: false, error: message };
    } finally {
      disabling.current = false;
      setIsDisabling(false);
    }
  }, [enqueue, triggerRevalidation]);

  const value = useMemo<SyncContextValue>(
    () => ({
      storage,
      isCloud: shouldSync,
      isSyncEnabled: shouldSync,
      isReady,
      isInitialSyncComplete,
      syncStatus,
      triggerSync,
      revalidationKey,
      triggerRevalidation,
      disableSync,
      isDisablingSyncInProgress,
    }),
    [
      storage,
      shouldSync,
      isReady,
      isInitialSyncComplete,
      syncStatus,
      triggerSync,
      revalidationKey,
      triggerRevalidation,
      disableSync,
      isDisablingSyncInProgress,
    ],
  );
  return <SyncContext.Provider value={value}>{children}</SyncContext.Provider>;
}

export function useSyncContext(): SyncContextValue {
  const value = useContext(SyncContext);
  if (!value) throw new Error("useSyncContext must be used within SyncProvider");
  return value;
}

export const useStorage = useSyncContext;
