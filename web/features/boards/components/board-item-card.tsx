"use client";
import type { FeedItem } from "@/lib/bridge/types";
import type { BoardItem } from "@/lib/storage/records";
import { Badge } from "@/components/ui/badge";
import { icons } from "@/components/ui/icon";
import { IconButton } from "@/components/ui/icon-button";
import { relativeTime } from "@/features/item-cards/dates";
import { CardTitle, ThumbnailBox, useThumbnail } from "@/features/item-cards/shared";
import { cn } from "@/lib/utils";
import { boardItemImage } from "../board-image";

export interface BoardItemCardProps {
  boardItem: BoardItem;
  itemIsRead: boolean;
  onSelectItem(item: FeedItem): void;
  onMarkAsRead(link: string): void;
  onMarkAsUnread(link: string): void;
  onRemoveFromBoard(savedItemId: string): void;
}

export function BoardItemCard({
  boardItem,
  itemIsRead,
  onSelectItem,
  onMarkAsRead,
  onMarkAsUnread,
  onRemoveFromBoard,
}: BoardItemCardProps) {
  const { item } = boardItem;
  const thumb = useThumbnail(item, boardItemImage);
  const saved = relativeTime(boardItem.savedAt);
  return (
    <article
      ref={thumb.ref}
      data-testid="board-item-card"
      data-read={itemIsRead || undefined}
      className={cn(
        "group flex gap-4 rounded-lg border bg-card p-3 transition-opacity",
        itemIsRead && "opacity-50 hover:opacity-70",
      )}
    >
      <ThumbnailBox thumb={thumb} />
      <div className="min-w-0 flex-1 space-y-1">
        <CardTitle title={item.title} isRead={itemIsRead} onOpen={() => onSelectItem(item)} />
        {item.contentSnippet && <p className="line-clamp-2 text-sm text-muted-foreground">{item.contentSnippet}</p>}
        <div className="flex flex-wrap items-center gap-2 text-xs text-muted-foreground">
          {item.source && <Badge variant="secondary">{item.source}</Badge>}
          {saved && <span>Saved {saved}</span>}
        </div>
      </div>
      <div className="flex items-start gap-1 opacity-0 transition-opacity group-hover:opacity-100 group-focus-within:opacity-100">
        <IconButton
          label={itemIsRead ? "Mark as unread" : "Mark as read"}
          icon={icons.check}
          iconClassName={itemIsRead ? "text-green-600" : undefined}
          onClick={() => (itemIsRead ? onMarkAsUnread(item.link) : onMarkAsRead(item.link))}
        />
        <IconButton label="Remove from board" icon={icons.trash} onClick={() => onRemoveFromBoard(boardItem.id)} />
      </div>
    </article>
  );
}
