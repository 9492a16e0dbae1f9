"use client";
// The sync preference: the core's setting is the authority, local storage
// mirrors it so the first render knows it, and a window event keeps every
// holder of it in step.
import { useEffect, useState } from "react";
import { getSyncEnabledNative, setSyncEnabledNative } from "@/lib/bridge/native-bridge";

export const SYNC_ENABLED_KEY = "kolvex-sync-enabled";
export const SYNC_PREFERENCE_EVENT = "sync-preference-changed";
const UNAVAILABLE = "Desktop sync preference not available:";

function writeMirror(enabled: boolean): void {
  try {
    window.localStorage.setItem(SYNC_ENABLED_KEY, enabled ? "true" : "false");
  } catch {
    // Storage full or refused: the core's setting still holds the choice.
  }
}

/** The mirror: true only for the exact text "true". */
export function getSyncEnabled(): boolean {
  if (typeof window === "undefined") return false;
  try {
    return window.localStorage.getItem(SYNC_ENABLED_KEY) === "true";
  } catch {
    return false;
  }
}

/** Asks the core; its answer wins over the mirror, which it then updates. */
export async function loadSyncEnabled(): Promise<boolean> {
  try {
    const enabled = await getSyncEnabledNative();
    writeMirror(enabled);
    return enabled;
  } catch (error) {
    console.warn(UNAVAILABLE, error);
    return getSyncEnabled();
  }
}

/** The page follows the choice even when the core could not store it. */
export async function setSyncEnabled(enabled: boolean): Promise<void> {
  writeMirror(enabled);
  try {
    await setSyncEnabledNative(enabled);
  } catch (error) {
    console.warn(UNAVAILABLE, error);
  }
  window.dispatchEvent(new CustomEvent<boolean>(SYNC_PREFERENCE_EVENT, { detail: enabled }));
}

/** Calls `onChange` with the new value of every change until the returned function runs. */
export function onSyncPreferenceChange(onChange: (enabled: boolean) => void): () => void {
  const listener = (event: Event) => onChange((event as CustomEvent<boolean>).detail === true);
  window.addEventListener(SYNC_PREFERENCE_EVENT, listener);
  return () => window.removeEventListener(SYNC_PREFERENCE_EVENT, listener);
}

export function useSyncPreference(): {
  syncEnabled: boolean;
  setSyncEnabled: typeof setSyncEnabled;
  isLoading: boolean;
} {
  const [syncEnabled, setEnabled] = useState(false);
  const [isLoading, setIsLoading] = useState(true);

  useEffect(() => {
    let mounted = true;
    void loadSyncEnabled().then((enabled) => {
      if (!mounted) return;
      setEnabled(enabled);
      setIsLoading(false);
    });
    const stop = onSyncPreferenceChange(setEnabled);
    return () => {
      mounted = false;
      stop();
    };
  }, []);

  return { syncEnabled, setSyncEnabled, isLoading };
}
