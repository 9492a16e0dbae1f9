"use client";
import { memo, useRef, type RefObject } from "react";
import type { FeedItem } from "@/lib/bridge/types";
import { Badge } from "@/components/ui/badge";
import { cn } from "@/lib/utils";
import { relativeTime } from "../dates";
import { AudioButton, ReadLaterButton, useCardMenus, type CardActionProps } from "./actions";
import { CardTitle } from "./card-title";
import { ThumbnailBox, useThumbnail } from "./thumbnail";

export interface ItemCardProps extends CardActionProps {
  onSelect(item: FeedItem): void;
}

export const ItemCard = memo(function ItemCard(props: ItemCardProps) {
  const { item, isRead, boardsForItem } = props;
  const artwork = useRef<string | undefined>(undefined);
  const age = relativeTime(item.pubDate);
  return (
    <article
      data-testid="item-card"
      data-read={isRead || undefined}
      className={cn(
        // Off screen, a card in a long list is laid out and painted as a box
        // of its last size (the thumbnail's height before its first showing).
        "group flex gap-4 rounded-lg border bg-card p-3 text-card-foreground transition-opacity [content-visibility:auto] [contain-intrinsic-size:auto_106px]",
        isRead && "opacity-50 hover:opacity-70",
      )}
    >
      <CardThumbnail item={item} shown={artwork} />
      <div className="min-w-0 flex-1">
        <CardTitle title={item.title} isRead={isRead} onOpen={() => props.onSelect(item)} />
        <p className={cn("mt-1 line-clamp-2 text-sm", isRead ? "text-muted-foreground" : "text-foreground/80")}>
          {item.contentSnippet}
        </p>
        <div className="mt-2 flex flex-wrap items-center gap-2 text-xs text-muted-foreground">
          <Badge variant="secondary">{item.source}</Badge>
          {age && <span>{age}</span>}
          <AudioButton item={item} artwork={artwork} />
          {boardsForItem.length > 0 && <span>in {boardsForItem.map((b) => b.name).join(", ")}</span>}
        </div>
      </div>
      <CardActions {...props} />
    </article>
  );
});

// The picture keeps its own state, so that its coming into view, lookup and
// loading draw the picture only; the card reads the picture shown when its
// audio starts.
const CardThumbnail = memo(function CardThumbnail({
  item,
  shown,
}: {
  item: FeedItem;
  shown: RefObject<string | undefined>;
}) {
  const thumb = useThumbnail(item);
  shown.current = thumb.displayed;
  return <ThumbnailBox thumb={thumb} observed />;
});

// Apart from the card, so that the picture's showing and loading, which draw
// the card again, leave the buttons alone.
const CardActions = memo(function CardActions(props: ItemCardProps) {
  const { held, menus } = useCardMenus(props);
  return (
    <div
      data-testid="card-actions"
      className={cn(
        "flex shrink-0 items-start gap-0.5 transition-opacity",
        held ? "opacity-100" : "opacity-0 group-hover:opacity-100 focus-within:opacity-100",
      )}
    >
      <ReadLaterButton
        saved={props.isInReadLater}
        onAdd={props.onAddToReadLater}
        onRemove={props.onRemoveFromReadLater}
      />
      {menus}
    </div>
  );
});
