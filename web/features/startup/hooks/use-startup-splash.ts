"use client";
// The splash's state in the application page: the preload, the progress
// figure, the shell's version and the hand-over to the page.
import { useCallback, useEffect, useState } from "react";
import { getAppVersion, isDesktopShell } from "@/lib/bridge/native-bridge";
import type { SplashScreenProps } from "../components/splash-screen";
import { isPageReady, shouldStartExit, startupProgress, type ReadinessFlags } from "../readiness";
import { useStartupPrefetch } from "./use-startup-prefetch";

export function useStartupSplash(flags: ReadinessFlags): { showSplash: boolean; splashProps: SplashScreenProps } {
  const [splashShown, setSplashShown] = useState(true);
  const [exiting, setExiting] = useState(false);
  const [preloadProgress, setPreloadProgress] = useState(0);
  const [version, setVersion] = useState<string | null>(null);
  const [inShell] = useState(isDesktopShell);
  const { isComplete } = useStartupPrefetch({ onProgress: setPreloadProgress });
  const ready = isPageReady(flags);

  useEffect(() => {
    if (!inShell) return;
    let live = true;
    getAppVersion()
      .then((v) => live && setVersion(v))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [inShell]);

  // Set while rendering, so the fade starts in the same commit as the last input.
  if (shouldStartExit({ ready, preloadComplete: isComplete, splashShown, exiting })) setExiting(true);

  const onExitComplete = useCallback(() => setSplashShown(false), []);

  return {
    showSplash: splashShown,
    splashProps: {
      progress: startupProgress(flags, preloadProgress),
      isExiting: exiting,
      onExitComplete,
      version,
      isDesktop: inShell,
    },
  };
}
