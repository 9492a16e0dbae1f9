"use client";
// A long list mounts many small controls that are rarely used: their tooltips
// and menus cost most of a row's first render. A row mounts them as plain
// buttons and brings them to life when the pointer or focus first reaches
// it; outside such a row everything is live.
import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { FocusEvent } from "react";
import { flushSync } from "react-dom";

export interface DeferredControls {
  live: boolean;
  /** Brings the row's controls to life; idempotent. */
  activate(): void;
}

const LIVE: DeferredControls = { live: true, activate: () => {} };
const DeferredControlsContext = createContext<DeferredControls>(LIVE);

export const DeferredControlsProvider = DeferredControlsContext.Provider;

export function useDeferredControlsState(): DeferredControls {
  return useContext(DeferredControlsContext);
}

/**
 * For the row's root element: the controls' state and the handlers that wake
 * them. A button that had focus when the row woke keeps it, although the live
 * control replaces its element.
 */
export function useDeferredControls<T extends HTMLElement>() {
  const [live, setLive] = useState(false);
  const root = useRef<T | null>(null);
  const ref = useCallback((element: T | null) => void (root.current = element), []);
  const refocus = useRef(-1);
  // At once, not at React's next turn: a press that follows the pointer's
  // arrival must land on the live control, not on the one it replaces.
  const activate = useCallback(() => flushSync(() => setLive(true)), []);
  const onFocus = useCallback(
    (event: FocusEvent<T>) => {
      if (live || !root.current) return;
      refocus.current = [...root.current.querySelectorAll("button")].indexOf(
        event.target as Element as HTMLButtonElement,
      );
      setLive(true);
    },
    [live],
  );
  useLayoutEffect(() => {
    if (!live || refocus.current < 0) return;
    root.current?.querySelectorAll("button")[refocus.current]?.focus();
    refocus.current = -1;
  }, [live]);
  const controls = useMemo(() => ({ live, activate }), [live, activate]);
  return { controls, rootProps: { ref, onPointerEnter: activate, onFocus } };
}
