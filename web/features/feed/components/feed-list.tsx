"use client";
import type { FeedItem } from "@/lib/bridge/types";
import type { ViewMode } from "@/features/navigation/types";
import { cn } from "@/lib/utils";
import { FeedItemGroup } from "./feed-item-group";

export function FeedList({
  items,
  viewMode,
  selectedItemIds,
}: {
  items: FeedItem[];
  viewMode: ViewMode;
  selectedItemIds: Set<string>;
}) {
  return (
    <div data-testid="feed-list" className={cn("flex flex-col", viewMode === "magazine" && "gap-4")}>
      {items.map((item, i) => (
        // A custom feed may repeat an id; a category list never does.
        <FeedItemGroup key={`${item.id}:${i}`} item={item} viewMode={viewMode} selectedItemIds={selectedItemIds} />
      ))}
    </div>
  );
}
