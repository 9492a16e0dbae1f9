"use client";
// Looks for a newer version of the program 5 s after mount and every six
// hours, inside the desktop shell only; installs it and restarts on request.
import { useCallback, useEffect, useRef, useState } from "react";
import { isDesktopShell } from "@/lib/bridge/globals";
import type { Update } from "@/lib/bridge/updater";

export const FIRST_CHECK_DELAY_MS = 5_000;
export const CHECK_INTERVAL_MS = 21_600_000;

export interface UpdateCheckState {
  available: boolean;
  update: { version: string } | null;
  downloading: boolean;
  dismissed: boolean;
}

const INITIAL: UpdateCheckState = { available: false, update: null, downloading: false, dismissed: false };

export function useUpdateCheck() {
  const [state, setState] = useState<UpdateCheckState>(INITIAL);
  const handle = useRef<Update | null>(null);
  // Decided once: the shell injects its objects before any page script.
  const [inShell] = useState(isDesktopShell);
  const installing = useRef(false);

  const runCheck = useCallback(async () => {
    try {
      const { check } = await import("@/lib/bridge/updater");
      const update = await check();
      if (update) {
        handle.current = update;
        setState((s) => ({ ...s, available: true, update: { version: update.version } }));
      } else {
        setState((s) => ({ ...s, available: false, update: null }));
      }
    } catch (error) {
      console.error("Update check failed:", error);
    }
  }, []);

  useEffect(() => {
    if (!inShell) return;
    const first = setTimeout(runCheck, FIRST_CHECK_DELAY_MS);
    const every = setInterval(runCheck, CHECK_INTERVAL_MS);
    return () => {
      clearTimeout(first);
      clearInterval(every);
    };
  }, [inShell, runCheck]);

  const installAndRestart = useCallback(async () => {
    const update = handle.current;
    if (!update || installing.current) return;
    installing.current = true;
    setState((s) => ({ ...s, downloading: true }));
    try {
      await update.downloadAndInstall(() => {});
      const { relaunch } = await import("@/lib/bridge/process");
      await relaunch();
    } catch (error) {
      console.error("Update installation failed:", error);
      installing.current = false;
      setState((s) => ({ ...s, downloading: false }));
    }
  }, []);

  const dismiss = useCallback(() => {
    if (installing.current) return;
    setState((s) => ({ ...s, dismissed: true }));
  }, []);

  return { ...state, installAndRestart, dismiss };
}
