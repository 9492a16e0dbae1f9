"use client";
import { useEffect, useState, type RefObject } from "react";

/** Shown only strictly past the threshold: 64 px keeps the header hidden, 65 shows it. */
export function isScrolledPast(scrollTop: number, threshold: number): boolean {
  return scrollTop > threshold;
}

/**
 * Whether the element in `ref` is scrolled past `threshold`. Checks once at
 * mount, then at most once per animation frame while it scrolls.
 */
export function useScrolledPast(ref: RefObject<HTMLElement | null>, threshold: number): boolean {
  const [past, setPast] = useState(false);

  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    let frame: number | null = null;
    const check = () => {
      frame = null;
      setPast(isScrolledPast(element.scrollTop, threshold));
    };
    const onScroll = () => {
      if (frame === null) frame = requestAnimationFrame(check);
    };
    check();
    element.addEventListener("scroll", onScroll, { passive: true });
    return () => {
      element.removeEventListener("scroll", onScroll);
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, [ref, threshold]);

  return past;
}
