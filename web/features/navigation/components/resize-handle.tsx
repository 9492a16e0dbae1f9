"use client";
// The strip along the sidebar's right edge that sets its width by dragging.
import { useEffect, useRef, type PointerEvent as ReactPointerEvent } from "react";

export interface ResizeHandleProps {
  widthPx: number;
  minWidth: number;
  maxWidth: number;
  onResizeWidth(px: number): void;
}

export function ResizeHandle({ widthPx, minWidth, maxWidth, onResizeWidth }: ResizeHandleProps) {
  const handle = useRef<HTMLDivElement>(null);
  const setWidth = useRef(onResizeWidth);
  setWidth.current = onResizeWidth;
  // Ends the running resize; set while one runs.
  const stop = useRef<(() => void) | null>(null);

  useEffect(() => () => stop.current?.(), []);

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    stop.current?.();
    const start = { x: event.clientX, width: widthPx };
    const element = handle.current;
    const pointerId = event.pointerId;
    // Capture keeps the moves and the release coming when the pointer leaves
    // the window; cancel and blur end the resize in any case.
    try {
      element?.setPointerCapture?.(pointerId);
    } catch {
      // the pointer is already gone; the end events below still stop it
    }
    const move = (e: PointerEvent) => setWidth.current(start.width + e.clientX - start.x);
    const end = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
      window.removeEventListener("blur", end);
      try {
        if (element?.hasPointerCapture?.(pointerId)) element.releasePointerCapture(pointerId);
      } catch {
        // already released
      }
      stop.current = null;
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
    window.addEventListener("blur", end);
    stop.current = end;
  };

  return (
    <div
      ref={handle}
      role="separator"
      aria-orientation="vertical"
      aria-label={`Resize sidebar. Min ${minWidth}px, max ${maxWidth}px.`}
      onPointerDown={onPointerDown}
      className="absolute inset-y-0 right-0 w-1 cursor-col-resize touch-none hover:bg-border"
    />
  );
}
