// The record hooks over the real local adapter and the fake native store,
// with the faults a test needs: reads that fail, writes that fail, and
// writes that take longer than the ones after them (the core runs commands
// on worker threads, so replies can come back out of order).
import { createElement, type ReactNode } from "react";
import { localAdapter } from "@/lib/storage/desktop-adapters";
import type { SyncContextValue } from "@/features/sync/sync-context";
import { FixedSyncProvider } from "./sync-context";
import { installFakeBridge, type Handler } from "./fake-bridge";
import { createFakeStore } from "./fake-store";

export function createRecordStore() {
  const store = createFakeStore();
  const bridge = installFakeBridge({ ...store.handlers });
  let failReads = false;
  let failWrites = false;
  let slowWrites = 0;

  bridge.handlers.db_get = (args) => {
    if (failReads) throw "database is locked";
    return store.handlers.db_get(args);
  };
  const slow =
    (real: Handler): Handler =>
    (args) => {
      if (failWrites) throw "disk I/O error";
      if (slowWrites > 0) {
        slowWrites -= 1;
        return new Promise((resolve) => setTimeout(() => resolve(real(args)), 60));
      }
      return real(args);
    };
  bridge.handlers.db_set = slow(store.handlers.db_set);
  bridge.handlers.db_delete = slow(store.handlers.db_delete);

  const writes = () => bridge.calls.filter((c) => c.cmd === "db_set" || c.cmd === "db_delete");
  return {
    store,
    bridge,
    writes,
    /** The rows written to a table, by command. */
    setsTo: (table: string) => bridge.calls.filter((c) => c.cmd === "db_set" && c.args.table === table),
    failReads: (on: boolean) => void (failReads = on),
    failWrites: (on: boolean) => void (failWrites = on),
    /** The next n row writes take longer than any write after them. */
    slowNextWrites: (n: number) => void (slowWrites = n),
  };
}

/**
 * A sync context for renderHook. Change `context` and rerender to move the
 * hooks to another adapter, readiness or revalidation key.
 */
export function syncWrapper(value: Partial<SyncContextValue> = {}) {
  const holder = { context: { storage: localAdapter, isReady: true, revalidationKey: 0, ...value } };
  let shown: typeof holder.context | null = null;
  const wrapper = ({ children }: { children: ReactNode }) => {
    // A new object only when the test changed the context, as the provider's memo expects.
    if (shown !== holder.context) shown = holder.context;
    return createElement(FixedSyncProvider, { value: shown, children });
  };
  return Object.assign(wrapper, { holder });
}
