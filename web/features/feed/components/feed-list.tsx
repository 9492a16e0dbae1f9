"use client";
import { memo, useMemo, useRef } from "react";
import type { FeedItem } from "@/lib/bridge/types";
import type { ViewMode } from "@/features/navigation/types";
import { cn } from "@/lib/utils";
import { FeedItemGroup } from "./feed-item-group";

/** Items per chunk: one magazine page. */
export const CHUNK_SIZE = 20;

/**
 * `items` cut into runs of `size`, reusing each run of `previous` that holds
 * the same items, so a chunk keeps its identity while its items do.
 */
export function chunkItems(items: FeedItem[], previous: FeedItem[][], size = CHUNK_SIZE): FeedItem[][] {
  const chunks: FeedItem[][] = [];
  for (let start = 0; start < items.length; start += size) {
    const old = previous[chunks.length];
    const end = Math.min(start + size, items.length);
    const same = old !== undefined && old.length === end - start && old.every((item, i) => item === items[start + i]);
    chunks.push(same ? old : items.slice(start, end));
  }
  return chunks;
}

interface ChunkProps {
  items: FeedItem[];
  start: number;
  viewMode: ViewMode;
  selectedItemIds: Set<string>;
}

const rowLinks = (items: FeedItem[]) => items.flatMap((item) => [item, ...(item.similarItems ?? [])]);

// A new selection re-renders only the chunks whose rows it selects or unselects.
function sameChunk(a: ChunkProps, b: ChunkProps): boolean {
  if (a.items !== b.items || a.start !== b.start || a.viewMode !== b.viewMode) return false;
  if (a.selectedItemIds === b.selectedItemIds) return true;
  return rowLinks(a.items).every((row) => a.selectedItemIds.has(row.link) === b.selectedItemIds.has(row.link));
}

// A fragment: the chunks add no element between the list and its groups.
const FeedChunk = memo(function FeedChunk({ items, start, viewMode, selectedItemIds }: ChunkProps) {
  return (
    <>
      {items.map((item, i) => (
        // A custom feed may repeat an id; a category list never does.
        <FeedItemGroup
          key={`${item.id}:${start + i}`}
          item={item}
          viewMode={viewMode}
          selectedItemIds={selectedItemIds}
        />
      ))}
    </>
  );
}, sameChunk);

// The page re-renders on every loading flag; the list only when its items,
// view or selection change, and then walks only the chunks that changed, so
// an appended page costs that page.
export const FeedList = memo(function FeedList({
  items,
  viewMode,
  selectedItemIds,
}: {
  items: FeedItem[];
  viewMode: ViewMode;
  selectedItemIds: Set<string>;
}) {
  const previous = useRef<FeedItem[][]>([]);
  const chunks = useMemo(() => chunkItems(items, previous.current), [items]);
  previous.current = chunks;
  return (
    <div data-testid="feed-list" className={cn("flex flex-col", viewMode === "magazine" && "gap-4")}>
      {chunks.map((chunk, c) => (
        <FeedChunk key={c} items={chunk} start={c * CHUNK_SIZE} viewMode={viewMode} selectedItemIds={selectedItemIds} />
      ))}
    </div>
  );
});
