"use client";
import { useEffect, useRef, useState } from "react";
import { easedProgress, PROGRESS_ANIMATION_MS } from "../readiness";

/** Follows `target` with a 600 ms ease-out from the value shown when it changed. */
export function useAnimatedProgress(target: number): number {
  const [displayed, setDisplayed] = useState(0);
  const shown = useRef(0);

  useEffect(() => {
    const start = shown.current;
    let began: number | null = null;
    let frame = requestAnimationFrame(function step(now) {
      began ??= now;
      const elapsed = now - began;
      shown.current = easedProgress(start, target, elapsed);
      setDisplayed(shown.current);
      if (elapsed < PROGRESS_ANIMATION_MS) frame = requestAnimationFrame(step);
    });
    return () => cancelAnimationFrame(frame);
  }, [target]);

  return displayed;
}
