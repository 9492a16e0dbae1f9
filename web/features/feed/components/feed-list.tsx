"use client";
import type { FeedItem } from "@/lib/bridge/types";
import type { Board } from "@/lib/storage/records";
import type { ViewMode } from "@/features/navigation/types";
import type { ItemOperations } from "@/features/item-cards/types";
import { cn } from "@/lib/utils";
import { FeedItemGroup } from "./feed-item-group";

export function FeedList({
  items,
  boards,
  ops,
  viewMode,
  selectedItemIds,
}: {
  items: FeedItem[];
  boards: Board[];
  ops: ItemOperations;
  viewMode: ViewMode;
  selectedItemIds: Set<string>;
}) {
  return (
    <div data-testid="feed-list" className={cn("flex flex-col", viewMode === "magazine" && "gap-4")}>
      {items.map((item, i) => (
        // A custom feed may repeat an id; a category list never does.
        <FeedItemGroup key={`${item.id}:${i}`} item={item} boards={boards} ops={ops} viewMode={viewMode} selectedItemIds={selectedItemIds} />
      ))}
    </div>
  );
}
