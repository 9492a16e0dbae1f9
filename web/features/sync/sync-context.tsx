"use client";
// The storage context every record hook reads: which adapter is active,
// whether storage is ready, and a key that changes after each sync. Until a
// signed-in session with sync exists, the local adapter is always active.
import { createContext, useContext, useMemo, type ReactNode } from "react";
import { localAdapter } from "@/lib/storage/desktop-adapters";
import { localStorageAdapter, type StorageAdapter } from "@/lib/storage/keys";
import { isDesktopShell } from "@/lib/bridge/native-bridge";
import { useAuth } from "@/features/auth/use-auth";
import { useBoundedReadiness } from "./readiness-bound";

export interface SyncContextValue {
  storage: StorageAdapter;
  isReady: boolean;
  isCloud: boolean;
  isSyncEnabled: boolean;
  revalidationKey: number;
}

const SyncContext = createContext<SyncContextValue | null>(null);

export function SyncProvider({ children, value }: { children: ReactNode; value?: Partial<SyncContextValue> }) {
  // Holds the page's auth state, and with it the reception of sign-in links.
  useAuth();
  const bounded = useBoundedReadiness(value?.isReady ?? true);
  const merged = useMemo<SyncContextValue>(
    () => ({
      storage: isDesktopShell() ? localAdapter : localStorageAdapter,
      isCloud: false,
      isSyncEnabled: false,
      revalidationKey: 0,
      ...value,
      isReady: bounded.isReady,
    }),
    [value, bounded.isReady],
  );
  return <SyncContext.Provider value={merged}>{children}</SyncContext.Provider>;
}

export function useSyncContext(): SyncContextValue {
  const value = useContext(SyncContext);
  if (!value) throw new Error("useSyncContext must be used within a SyncProvider");
  return value;
}

export const useStorage = useSyncContext;
