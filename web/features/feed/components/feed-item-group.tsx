"use client";
import { ChevronRight } from "lucide-react";
import { memo, useState } from "react";
import type { FeedItem } from "@/lib/bridge/types";
import type { ViewMode } from "@/features/navigation/types";
import { plural } from "@/features/item-cards/dates";
import { useItemOperations, type ItemOperations } from "@/features/item-cards/item-operations";
import { ItemCard, SimilarItemRow, TitleOnlyRow } from "@/features/item-cards/shared";
import { cn } from "@/lib/utils";

/** Binds the item operations to one item, as each card kind expects them. */
function bind(item: FeedItem, ops: ItemOperations) {
  return {
    isInReadLater: ops.isInReadLater(item.link),
    isRead: ops.isRead(item.link),
    boardsForItem: ops.getBoardsForItem(item.link),
    onAddToReadLater: () => ops.onAddToReadLater(item),
    onRemoveFromReadLater: () => ops.onRemoveFromReadLater(item),
    onAddToBoard: (boardId: string) => ops.onAddToBoard(boardId, item),
    onRemoveFromBoard: (boardId: string) => ops.onRemoveFromBoard(boardId, item),
    onCreateBoard: ops.onCreateBoard,
    onMarkAsRead: () => ops.onMarkAsRead(item.link),
    onMarkAsUnread: () => ops.onMarkAsUnread(item.link),
    onMuteSource: ops.onMuteSource,
    onSelect: ops.onSelectItem,
  };
}

export const FeedItemGroup = memo(function FeedItemGroup({
  item,
  viewMode = "magazine",
  selectedItemIds,
}: {
  item: FeedItem;
  viewMode?: ViewMode;
  selectedItemIds: Set<string>;
}) {
  const ops = useItemOperations();
  const { boards } = ops;
  const [open, setOpen] = useState(false);
  const similar = item.similarItems ?? [];
  if (viewMode === "titleOnly") {
    return (
      <>
        {[item, ...similar].map((row, i) => (
          <TitleOnlyRow
            key={`${row.id}-${i}`}
            item={row}
            boards={boards}
            {...bind(row, ops)}
            isSelected={selectedItemIds.has(row.link)}
            onToggleSelect={ops.onToggleSelect}
          />
        ))}
      </>
    );
  }
  return (
    <div>
      <ItemCard item={item} boards={boards} {...bind(item, ops)} />
      {similar.length > 0 && (
        <>
          <button
            type="button"
            onClick={() => setOpen((o) => !o)}
            aria-expanded={open}
            className="mt-1 ml-3 flex items-center gap-1 text-xs text-muted-foreground hover:text-foreground"
          >
            <ChevronRight className={cn("size-3.5 transition-transform", open && "rotate-90")} />
            {plural(similar.length, "similar item")}
          </button>
          {open && (
            <div className="mt-1 ml-4 border-l pl-4">
              {similar.map((row, i) => {
                const b = bind(row, ops);
                return (
                  <SimilarItemRow
                    key={`${row.id}-${i}`}
                    item={row}
                    isInReadLater={b.isInReadLater}
                    isRead={b.isRead}
                    isLast={i === similar.length - 1}
                    onAddToReadLater={b.onAddToReadLater}
                    onRemoveFromReadLater={b.onRemoveFromReadLater}
                    onMarkAsRead={b.onMarkAsRead}
                    onMarkAsUnread={b.onMarkAsUnread}
                    onSelect={b.onSelect}
                  />
                );
              })}
            </div>
          )}
        </>
      )}
    </div>
  );
});
