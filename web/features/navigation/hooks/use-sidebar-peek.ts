"use client";
import { useCallback, useEffect, useRef, useState } from "react";

export const PEEK_HIDE_DELAY_MS = 120;
export const PEEK_BLOCK_AFTER_UNPIN_MS = 800;

/** Reveal of the unpinned sidebar while the pointer is near it. */
export function useSidebarPeek(isPinned: boolean, setPinned: (pinned: boolean) => void) {
  const [isPeeking, setIsPeeking] = useState(false);
  const [isHoveringButton, setIsHoveringButton] = useState(false);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const blockedUntil = useRef(0);

  const cancelHide = () => {
    if (hideTimer.current !== null) clearTimeout(hideTimer.current);
    hideTimer.current = null;
  };

  const showPeek = useCallback(() => {
    if (!isPinned && Date.now() < blockedUntil.current) return;
    cancelHide();
    setIsPeeking(true);
  }, [isPinned]);

  const hidePeek = useCallback(() => {
    cancelHide();
    hideTimer.current = setTimeout(() => {
      hideTimer.current = null;
      setIsPeeking(false);
    }, PEEK_HIDE_DELAY_MS);
  }, []);

  const handleTogglePinned = useCallback(() => {
    if (isPinned) {
      blockedUntil.current = Date.now() + PEEK_BLOCK_AFTER_UNPIN_MS;
      setIsPeeking(false);
      setPinned(false);
    } else {
      setPinned(true);
    }
  }, [isPinned, setPinned]);

  useEffect(() => cancelHide, []);

  return {
    isPeeking,
    isHoveringButton,
    setIsHoveringButton,
    showPeek,
    hidePeek,
    sidebarVisible: isPinned || isPeeking,
    handleTogglePinned,
  };
}
