"use client";
import { memo } from "react";
import type { FeedItem } from "@/lib/bridge/types";
import type { ViewMode } from "@/features/navigation/types";
import { cn } from "@/lib/utils";
import { FeedItemGroup } from "./feed-item-group";

// The page re-renders on every loading flag; the list only when its items,
// view or selection change, so a long list is not walked for nothing.
export const FeedList = memo(function FeedList({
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
});
