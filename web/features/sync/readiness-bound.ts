"use client";
// The session's first sync holds storage readiness, and with it the start-up
// splash. A sync that never ends must not lock the user out: past the bound it
// counts as failed and the stores load what this device holds.
import { useEffect, useState } from "react";

export const INITIAL_SYNC_BOUND_MS = 30_000;
export const INITIAL_SYNC_TIMEOUT_MESSAGE = "Initial sync timed out";

/** `isReady`, or true once `boundMs` have passed without it; `timedOut` tells which. */
export function useBoundedReadiness(
  isReady: boolean,
  boundMs = INITIAL_SYNC_BOUND_MS,
): { isReady: boolean; timedOut: boolean } {
  const [timedOut, setTimedOut] = useState(false);
  useEffect(() => {
    // Each wait gets its own bound (a later sign-in syncs again).
    if (isReady) {
      setTimedOut(false);
      return;
    }
    if (timedOut) return;
    const timer = setTimeout(() => {
      console.error(`${new Date().toISOString()} [Desktop-Init] Initial sync failed:`, INITIAL_SYNC_TIMEOUT_MESSAGE);
      setTimedOut(true);
    }, boundMs);
    return () => clearTimeout(timer);
  }, [isReady, timedOut, boundMs]);
  return { isReady: isReady || timedOut, timedOut };
}
