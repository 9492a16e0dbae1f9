// A sync context with fixed values, for components and hooks that only read it.
import { createElement, useMemo, type ReactNode } from "react";
import { localStorageAdapter } from "@/lib/storage/keys";
import { SyncContext, type SyncContextValue } from "@/features/sync/sync-context";

export function fixedSyncContext(value: Partial<SyncContextValue> = {}): SyncContextValue {
  return {
    storage: localStorageAdapter,
    isCloud: false,
    isSyncEnabled: false,
    isReady: true,
    isInitialSyncComplete: false,
    syncStatus: { state: "idle" },
    triggerSync: async () => null,
    revalidationKey: 0,
    triggerRevalidation: () => {},
    disableSync: async () => ({ success: true }),
    isDisablingSyncInProgress: false,
    ...value,
  };
}

/** Provides `value` over the defaults above; a new context only when `value` changes. */
export function FixedSyncProvider({ value, children }: { value?: Partial<SyncContextValue>; children: ReactNode }) {
  const context = useMemo(() => fixedSyncContext(value), [value]);
  return createElement(SyncContext.Provider, { value: context }, children);
}
