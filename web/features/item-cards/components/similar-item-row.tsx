"use client";
import { memo } from "react";
import type { FeedItem } from "@/lib/bridge/types";
import { Badge } from "@/components/ui/badge";
import { cn } from "@/lib/utils";
import { relativeTime } from "../dates";
import { AudioButton, ReadButton, ReadLaterButton } from "./actions";

export const SimilarItemRow = memo(function SimilarItemRow(props: {
  item: FeedItem;
  isInReadLater: boolean;
  isRead: boolean;
  isLast?: boolean;
  onAddToReadLater(): void;
  onRemoveFromReadLater(): void;
  onMarkAsRead(): void;
  onMarkAsUnread(): void;
  onSelect(item: FeedItem): void;
}) {
  const { item, isInReadLater, isRead } = props;
  const held = isInReadLater || isRead;
  const age = relativeTime(item.pubDate);
  return (
    <div
      data-testid="similar-item-row"
      className={cn("group flex items-center gap-3 py-2", !props.isLast && "border-b", isRead && "opacity-50")}
    >
      <div className="min-w-0 flex-1">
        <button type="button" onClick={() => props.onSelect(item)} className="text-left text-sm hover:underline">
          {item.title}
        </button>
        <div className="mt-1 flex items-center gap-2 text-xs text-muted-foreground">
          <Badge variant="outline" className="text-[10px]">
            {item.source}
          </Badge>
          {age && <span>{age}</span>}
          <AudioButton item={item} />
        </div>
      </div>
      <div
        className={cn(
          "flex gap-0.5",
          held ? "opacity-100" : "opacity-0 group-hover:opacity-100 focus-within:opacity-100",
        )}
      >
        <ReadLaterButton saved={isInReadLater} onAdd={props.onAddToReadLater} onRemove={props.onRemoveFromReadLater} />
        <ReadButton read={isRead} onRead={props.onMarkAsRead} onUnread={props.onMarkAsUnread} />
      </div>
    </div>
  );
});
