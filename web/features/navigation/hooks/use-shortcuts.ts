"use client";
import { useEffect, useRef } from "react";

function isTextTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName) || target.isContentEditable;
}

/** "[" toggles the sidebar's pinning; Ctrl+R or Cmd+R reloads the page. */
export function useShortcuts(onTogglePinned: () => void, reload: () => void = () => window.location.reload()) {
  const handlers = useRef({ onTogglePinned, reload });
  handlers.current = { onTogglePinned, reload };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "[" && !event.metaKey && !event.ctrlKey && !event.altKey && !event.shiftKey) {
        if (isTextTarget(event.target)) return;
        event.preventDefault();
        handlers.current.onTogglePinned();
      } else if (event.key.toLowerCase() === "r" && (event.metaKey || event.ctrlKey)) {
        event.preventDefault();
        handlers.current.reload();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}
