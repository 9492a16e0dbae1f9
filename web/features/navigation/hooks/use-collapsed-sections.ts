"use client";
import { useCallback, useState } from "react";

export const COLLAPSED_SECTIONS_KEY = "sidebar-collapsed-sections";
export type SidebarSectionId = "categories" | "boards" | "customFeeds";

/**
 * The stored set of collapsed section ids. Anything but a JSON array of
 * strings reads as empty, so every section starts open.
 */
export function parseCollapsedSections(text: string | null): Set<string> {
  if (text === null) return new Set();
  try {
    const value: unknown = JSON.parse(text);
    if (Array.isArray(value) && value.every((id) => typeof id === "string")) return new Set(value);
  } catch {
    // unparseable: all sections open
  }
  return new Set();
}

function readStored(): Set<string> {
  try {
    return parseCollapsedSections(window.localStorage.getItem(COLLAPSED_SECTIONS_KEY));
  } catch {
    return new Set();
  }
}

/** Read once, when the sidebar is first shown; each toggle is written at once. */
export function useCollapsedSections() {
  const [collapsed, setCollapsed] = useState<Set<string>>(readStored);

  const toggleSection = useCallback((id: SidebarSectionId) => {
    setCollapsed((current) => {
      const next = new Set(current);
      if (!next.delete(id)) next.add(id);
      try {
        window.localStorage.setItem(COLLAPSED_SECTIONS_KEY, JSON.stringify([...next]));
      } catch (error) {
        console.warn("[Sidebar] Failed to store collapsed sections:", error);
      }
      return next;
    });
  }, []);

  const isOpen = useCallback((id: SidebarSectionId) => !collapsed.has(id), [collapsed]);
  return { isOpen, toggleSection };
}
