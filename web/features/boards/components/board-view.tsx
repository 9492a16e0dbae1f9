"use client";
// One board's saved items, newest first, with the board's settings and deletion.
import { Inbox, Settings, Trash2 } from "lucide-react";
import { useMemo } from "react";
import type { FeedItem } from "@/lib/bridge/types";
import type { Board, BoardItem } from "@/lib/storage/records";
import { TooltipProvider } from "@/components/ui/tooltip";
import { DropdownMenuItem, DropdownMenuSeparator } from "@/components/ui/dropdown-menu";
import { OptionsMenu } from "@/components/ui/options-menu";
import { parseTime } from "@/features/records/records";
import { BoardItemCard } from "./board-item-card";

export interface BoardViewProps {
  board: Board;
  boardItems: BoardItem[];
  isRead(link: string): boolean;
  onRemoveFromBoard(savedItemId: string): void;
  onMarkAsRead(link: string): void;
  onMarkAsUnread(link: string): void;
  onDeleteBoard(): void;
  onOpenSettings(): void;
  onSelectItem(item: FeedItem): void;
}

/** Newest saved first by the parsed time; items without a valid time last, in list order. */
export function newestSavedFirst(items: BoardItem[]): BoardItem[] {
  const time = (s: BoardItem) => parseTime(s.savedAt) ?? Number.NEGATIVE_INFINITY;
  return items
    .map((saved, index) => ({ saved, index }))
    .sort((a, b) => {
      const ta = time(a.saved);
      const tb = time(b.saved);
      return ta === tb ? a.index - b.index : tb > ta ? 1 : -1;
    })
    .map((e) => e.saved);
}

export function BoardView(props: BoardViewProps) {
  const { board, boardItems } = props;
  const sorted = useMemo(() => newestSavedFirst(boardItems), [boardItems]);
  const count = boardItems.length;
  return (
    <TooltipProvider delayDuration={300}>
      <section data-testid="board-view" data-board-id={board.id}>
        <header className="mb-6 flex items-start gap-2">
          <div className="min-w-0 flex-1">
            <h1 className="truncate text-2xl font-bold tracking-tight">{board.name}</h1>
            <p className="text-sm text-muted-foreground">
              {count} {count === 1 ? "item" : "items"}
            </p>
          </div>
          <OptionsMenu>
            {board.isDefault ? (
              <p className="px-2 py-1.5 text-sm text-muted-foreground">Default board cannot be modified</p>
            ) : (
              <>
                <DropdownMenuItem onSelect={props.onOpenSettings}>
                  <Settings />
                  Board Settings
                </DropdownMenuItem>
                <DropdownMenuSeparator />
                <DropdownMenuItem variant="destructive" onSelect={props.onDeleteBoard}>
                  <Trash2 />
                  Delete Board
                </DropdownMenuItem>
              </>
            )}
          </OptionsMenu>
        </header>
        {count === 0 ? (
          <div className="flex flex-col items-center gap-3 rounded-lg border border-dashed p-12 text-center text-muted-foreground">
            <Inbox className="size-8" />
            <p>
              {board.isDefault
                ? "No items saved for later. Click the bookmark icon on any article to save it here."
                : "No items in this board yet. Click the star icon on any article to add it."}
            </p>
          </div>
        ) : (
          <div className="flex flex-col gap-3">
            {sorted.map((saved) => (
              <BoardItemCard
                key={saved.id}
                boardItem={saved}
                itemIsRead={props.isRead(saved.item.link)}
                onSelectItem={props.onSelectItem}
                onMarkAsRead={props.onMarkAsRead}
                onMarkAsUnread={props.onMarkAsUnread}
                onRemoveFromBoard={props.onRemoveFromBoard}
              />
            ))}
          </div>
        )}
      </section>
    </TooltipProvider>
  );
}
