"use client";
// Whether an element has come into view, once. One observer watches every
// card's picture and a ref callback starts and stops the watch, so a card
// mounts no effect for it and a long list adds one entry per card.
import { useCallback, useState } from "react";

/** The share of the element that must show. */
const THRESHOLD = 0.1;

let observer: IntersectionObserver | undefined;
/** One watcher per element. */
const watchers = new Map<Element, () => void>();

function unwatch(element: Element) {
  if (watchers.delete(element)) observer?.unobserve(element);
}

function watch(element: Element, onSeen: () => void): () => void {
  observer ??= new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting || !(entry.intersectionRatio >= THRESHOLD)) continue;
        const seen = watchers.get(entry.target);
        unwatch(entry.target);
        seen?.();
      }
    },
    { threshold: THRESHOLD },
  );
  watchers.set(element, onSeen);
  observer.observe(element);
  return () => unwatch(element);
}

/** `ref` goes on the element to watch; `seen` turns true once it shows and stays. Never seen without the observer. */
export function useSeenOnce(): { ref: (element: Element | null) => (() => void) | undefined; seen: boolean } {
  const [seen, setSeen] = useState(false);
  const ref = useCallback(
    (element: Element | null) => {
      if (!element || seen || typeof IntersectionObserver === "undefined") return undefined;
      return watch(element, () => setSeen(true));
    },
    [seen],
  );
  return { ref, seen };
}
