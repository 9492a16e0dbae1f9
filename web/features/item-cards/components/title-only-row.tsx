"use client";
import { memo, useState } from "react";
import type { FeedItem } from "@/lib/bridge/types";
import type { Board } from "@/lib/storage/records";
import { icons, drawIcon } from "@/components/ui/icon";
import { cn } from "@/lib/utils";
import type { CreateBoardResult } from "@/features/records/use-boards";
import { compactAge } from "../dates";
import { BoardMenu, MoreMenu, ReadButton, ReadLaterButton } from "./actions";

export const TitleOnlyRow = memo(function TitleOnlyRow(props: {
  item: FeedItem;
  boards: Board[];
  isInReadLater: boolean;
  isRead: boolean;
  boardsForItem: Board[];
  isSelected?: boolean;
  onAddToReadLater(): void;
  onRemoveFromReadLater(): void;
  onAddToBoard(boardId: string): void;
  onRemoveFromBoard(boardId: string): void;
  onCreateBoard(name: string): Promise<CreateBoardResult>;
  onMarkAsRead(): void;
  onMarkAsUnread(): void;
  onMuteSource(name: string): void;
  onSelect(item: FeedItem): void;
  onToggleSelect(link: string): void;
}) {
  const { item, isInReadLater, isRead, boardsForItem, isSelected = false } = props;
  const [boardMenuOpen, setBoardMenuOpen] = useState(false);
  const [moreOpen, setMoreOpen] = useState(false);
  const held =
    isInReadLater || boardsForItem.some((b) => !b.isDefault) || isRead || isSelected || boardMenuOpen || moreOpen;
  const age = compactAge(item.pubDate);
  return (
    <div
      data-testid="title-row"
      data-selected={isSelected || undefined}
      data-read={isRead || undefined}
      className={cn(
        // Off screen, a row is laid out and painted as a box of its height.
        "group flex h-9 items-center gap-2 rounded-sm px-1 text-sm [content-visibility:auto] [contain-intrinsic-size:auto_36px]",
        isSelected && "bg-primary/10",
        isRead && "opacity-50 hover:opacity-70",
      )}
    >
      <button
        type="button"
        role="checkbox"
        aria-checked={isSelected}
        aria-label="Select item"
        onClick={(e) => {
          e.stopPropagation();
          props.onToggleSelect(item.link);
        }}
        className="shrink-0 text-muted-foreground"
      >
        {isSelected ? drawIcon(icons.squareCheck, "size-4 text-primary") : drawIcon(icons.square, "size-4")}
      </button>
      <ReadLaterButton saved={isInReadLater} onAdd={props.onAddToReadLater} onRemove={props.onRemoveFromReadLater} />
      <span className="max-w-[100px] shrink-0 truncate text-xs text-muted-foreground">{item.source}</span>
      <button
        type="button"
        onClick={() => props.onSelect(item)}
        className="min-w-0 flex-1 truncate text-left hover:underline"
      >
        {item.title}
      </button>
      <span className={cn("shrink-0 text-xs text-muted-foreground", held ? "hidden" : "group-hover:hidden")}>
        {age}
      </span>
      <div className={cn("shrink-0 items-center gap-0.5", held ? "flex" : "hidden group-hover:flex")}>
        <span className="px-1 text-xs text-muted-foreground">{age}</span>
        <BoardMenu
          item={item}
          boards={props.boards}
          boardsForItem={boardsForItem}
          onAddToBoard={props.onAddToBoard}
          onRemoveFromBoard={props.onRemoveFromBoard}
          onCreateBoard={props.onCreateBoard}
          onOpenChange={setBoardMenuOpen}
        />
        <ReadButton read={isRead} onRead={props.onMarkAsRead} onUnread={props.onMarkAsUnread} />
        <MoreMenu source={item.source} onMuteSource={props.onMuteSource} onOpenChange={setMoreOpen} />
      </div>
    </div>
  );
});
