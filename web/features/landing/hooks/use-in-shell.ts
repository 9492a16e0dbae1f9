"use client";

import { useSyncExternalStore } from "react";
import { isDesktopShell } from "@/lib/bridge/globals";

const noSubscription = () => () => {};

/** Whether the page runs in the shell; false while the prerendered markup hydrates. */
export function useInShell(): boolean {
  return useSyncExternalStore(noSubscription, isDesktopShell, () => false);
}
