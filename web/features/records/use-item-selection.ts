"use client";
import { useCallback, useState } from "react";

export function useItemSelection({
  isRead,
  markMultipleAsRead,
  markMultipleAsUnread,
}: {
  isRead(link: string): boolean;
  markMultipleAsRead(links: string[]): unknown;
  markMultipleAsUnread(links: string[]): unknown;
}) {
  const [selectedItemIds, setSelected] = useState<Set<string>>(() => new Set());

  const toggleSelect = useCallback((link: string) => {
    setSelected((prev) => {
      const next = new Set(prev);
      if (next.has(link)) next.delete(link);
      else next.add(link);
      return next;
    });
  }, []);

  const clearSelection = useCallback(() => setSelected(new Set()), []);
  const links = [...selectedItemIds];
  const allSelectedAreRead = links.length > 0 && links.every(isRead);

  const toggleSelectedReadStatus = useCallback(() => {
    if (allSelectedAreRead) void markMultipleAsUnread(links);
    else void markMultipleAsRead(links);
    setSelected(new Set());
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [allSelectedAreRead, selectedItemIds, markMultipleAsRead, markMultipleAsUnread]);

  return { selectedItemIds, toggleSelect, clearSelection, allSelectedAreRead, toggleSelectedReadStatus };
}
