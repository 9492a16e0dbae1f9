"use client";
// Runs the start-up preload once per page life.
import { useLayoutEffect, useRef, useState } from "react";
import { useSharedFeedCache } from "@/features/feed/feed-cache";
import { runStartupPrefetch } from "../prefetch";

export function useStartupPrefetch({ onProgress }: { onProgress(progress: number): void }) {
  const cache = useSharedFeedCache();
  const [isComplete, setComplete] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const started = useRef(false);
  const report = useRef(onProgress);
  report.current = onProgress;

  // Asked in the first render's commit, before the browser paints the splash.
  useLayoutEffect(() => {
    if (started.current) return;
    started.current = true;
    void runStartupPrefetch(cache, (p) => report.current(p)).then((failure) => {
      setError(failure);
      setComplete(true);
    });
  }, [cache]);

  return { isComplete, error };
}
