"use client";
import { ChevronRight } from "lucide-react";
import { memo, useMemo, useState } from "react";
import type { FeedItem } from "@/lib/bridge/types";
import type { ViewMode } from "@/features/navigation/types";
import { plural } from "@/features/item-cards/dates";
import { useItemActions, useItemRecord, useShownBoards } from "@/features/item-cards/item-operations";
import { ItemCard } from "@/features/item-cards/components/item-card";
import { SimilarItemRow } from "@/features/item-cards/components/similar-item-row";
import { TitleOnlyRow } from "@/features/item-cards/components/title-only-row";
import { cn } from "@/lib/utils";

/**
 * The item operations bound to one item, as each card kind expects them, and
 * the records of its link. The callbacks keep their identity as long as the
 * item does, so a memoised card re-renders only when its own records change.
 */
function useBoundItem(item: FeedItem) {
  const actions = useItemActions();
  const record = useItemRecord(item.link);
  const bound = useMemo(
    () => ({
      onAddToReadLater: () => actions.onAddToReadLater(item),
      onRemoveFromReadLater: () => actions.onRemoveFromReadLater(item),
      onAddToBoard: (boardId: string) => actions.onAddToBoard(boardId, item),
      onRemoveFromBoard: (boardId: string) => actions.onRemoveFromBoard(boardId, item),
      onCreateBoard: actions.onCreateBoard,
      onMarkAsRead: () => actions.onMarkAsRead(item.link),
      onMarkAsUnread: () => actions.onMarkAsUnread(item.link),
      onMuteSource: actions.onMuteSource,
      onSelect: actions.onSelectItem,
    }),
    [actions, item],
  );
  return { ...record, ...bound };
}

function BoundItemCard({ item }: { item: FeedItem }) {
  const boards = useShownBoards();
  return <ItemCard item={item} boards={boards} {...useBoundItem(item)} />;
}

function BoundTitleOnlyRow({ item, isSelected }: { item: FeedItem; isSelected: boolean }) {
  const boards = useShownBoards();
  const { onToggleSelect } = useItemActions();
  return (
    <TitleOnlyRow
      item={item}
      boards={boards}
      {...useBoundItem(item)}
      isSelected={isSelected}
      onToggleSelect={onToggleSelect}
    />
  );
}

function BoundSimilarRow({ item, isLast }: { item: FeedItem; isLast: boolean }) {
  const b = useBoundItem(item);
  return (
    <SimilarItemRow
      item={item}
      isInReadLater={b.isInReadLater}
      isRead={b.isRead}
      isLast={isLast}
      onAddToReadLater={b.onAddToReadLater}
      onRemoveFromReadLater={b.onRemoveFromReadLater}
      onMarkAsRead={b.onMarkAsRead}
      onMarkAsUnread={b.onMarkAsUnread}
      onSelect={b.onSelect}
    />
  );
}

interface FeedItemGroupProps {
  item: FeedItem;
  viewMode?: ViewMode;
  selectedItemIds: Set<string>;
}

const rowsOf = (item: FeedItem) => [item, ...(item.similarItems ?? [])];

// A new selection re-renders only the groups whose rows it selects or unselects.
function sameGroup(a: FeedItemGroupProps, b: FeedItemGroupProps): boolean {
  if (a.item !== b.item || a.viewMode !== b.viewMode) return false;
  if (a.selectedItemIds === b.selectedItemIds) return true;
  return rowsOf(a.item).every((row) => a.selectedItemIds.has(row.link) === b.selectedItemIds.has(row.link));
}

export const FeedItemGroup = memo(function FeedItemGroup({
  item,
  viewMode = "magazine",
  selectedItemIds,
}: FeedItemGroupProps) {
  const [open, setOpen] = useState(false);
  const similar = item.similarItems ?? [];
  if (viewMode === "titleOnly") {
    return (
      <>
        {rowsOf(item).map((row, i) => (
          <BoundTitleOnlyRow key={`${row.id}-${i}`} item={row} isSelected={selectedItemIds.has(row.link)} />
        ))}
      </>
    );
  }
  return (
    <div>
      <BoundItemCard item={item} />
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
              {similar.map((row, i) => (
                <BoundSimilarRow key={`${row.id}-${i}`} item={row} isLast={i === similar.length - 1} />
              ))}
            </div>
          )}
        </>
      )}
    </div>
  );
}, sameGroup);
