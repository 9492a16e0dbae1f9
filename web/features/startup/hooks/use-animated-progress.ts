"use client";
import { useEffect, useRef } from "react";
import { easedProgress, PROGRESS_ANIMATION_MS } from "../readiness";

/**
 * Follows `target` with a 600 ms ease-out from the value shown when it
 * changed, handing each frame's value to `draw`. The steps bypass rendering:
 * a render per frame would keep restarting the page's own render, which runs
 * at a lower priority under the fading splash.
 */
export function useAnimatedProgress(target: number, draw: (displayed: number) => void): void {
  const shown = useRef(0);
  const paint = useRef(draw);
  paint.current = draw;

  useEffect(() => {
    const start = shown.current;
    let began: number | null = null;
    let frame = requestAnimationFrame(function step(now) {
      began ??= now;
      const elapsed = now - began;
      shown.current = easedProgress(start, target, elapsed);
      paint.current(shown.current);
      if (elapsed < PROGRESS_ANIMATION_MS) frame = requestAnimationFrame(step);
    });
    return () => cancelAnimationFrame(frame);
  }, [target]);
}
