"use client";
import { useState, type ReactNode } from "react";

/**
 * Mounts its children the first time `open` is true and keeps them mounted
 * after, so a closed dialog keeps what the user left in it and still animates
 * out, while one never opened costs nothing.
 */
export function OpenedOnce({ open, children }: { open: boolean; children: ReactNode }) {
  const [opened, setOpened] = useState(open);
  if (open && !opened) setOpened(true);
  return opened || open ? children : null;
}
