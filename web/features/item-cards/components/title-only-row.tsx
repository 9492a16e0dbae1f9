"use client";
import { memo } from "react";
import { icons, drawIcon } from "@/components/ui/icon";
import { cn } from "@/lib/utils";
import { compactAge } from "../dates";
import { ReadLaterButton, useCardMenus } from "./actions";
import type { ItemCardProps } from "./item-card";

export const TitleOnlyRow = memo(function TitleOnlyRow(
  props: ItemCardProps & { isSelected?: boolean; onToggleSelect(link: string): void },
) {
  const { item, isInReadLater, isRead, isSelected = false } = props;
  const menus = useCardMenus(props);
  const held = menus.held || isSelected;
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
        {menus.menus}
      </div>
    </div>
  );
});
