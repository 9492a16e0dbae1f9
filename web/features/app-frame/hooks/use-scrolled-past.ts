"use client";
import { useEffect, useState, type RefObject } from "react";

/**
 * Whether the element in `ref` is scrolled past the bottom of `sentinel`, an
 * element as tall as the threshold at the top of its content. Watched by an
 * IntersectionObserver rather than by reading scrollTop per frame, which
 * would force a layout on every frame that follows a change to the list.
 * The sentinel's bottom edge touching the top of the column still counts as
 * intersecting, so a 64 px sentinel keeps the bar hidden at 64 px and shows
 * it from 65.
 */
export function useScrolledPast(ref: RefObject<HTMLElement | null>, sentinel: HTMLElement | null): boolean {
  const [past, setPast] = useState(false);

  useEffect(() => {
    const root = ref.current;
    if (!root || !sentinel || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (entries) => {
        const last = entries.at(-1);
        if (last) setPast(!last.isIntersecting);
      },
      { root, threshold: 0 },
    );
    observer.observe(sentinel);
    return () => observer.disconnect();
  }, [ref, sentinel]);

  return past;
}
