"use client";
// The action buttons and menus shared by the card kinds.
import { Bookmark, Check, Ellipsis, Pause, Play, Plus, Star, VolumeX } from "lucide-react";
import { useRef, useState, type ComponentType, type MouseEvent, type RefObject } from "react";
import type { FeedItem } from "@/lib/bridge/types";
import type { Board } from "@/lib/storage/records";
import { Button } from "@/components/ui/button";
import { OpenedOnce } from "@/components/ui/opened-once";
import { Tooltip } from "@/components/ui/tooltip";
import { MenuButton, MenuButtonItem, MenuButtonSeparator } from "@/components/ui/menu-button";
import { cn } from "@/lib/utils";
import { useAudioControls } from "../audio";
import type { CreateBoardResult } from "@/features/records/use-boards";
import { CreateBoardDialog } from "./create-board-dialog";

export function ReadLaterButton({
  saved,
  onAdd,
  onRemove,
  size = "icon-sm",
}: {
  saved: boolean;
  onAdd(): void;
  onRemove(): void;
  size?: "icon-sm" | "icon";
}) {
  const label = saved ? "Remove from Read Later" : "Add to Read Later";
  return (
    <Tooltip content={label}>
      <Button variant="ghost" size={size} aria-label={label} aria-pressed={saved} onClick={saved ? onRemove : onAdd}>
        <Bookmark className={cn(saved && "fill-primary text-primary")} />
      </Button>
    </Tooltip>
  );
}

export function ReadButton({ read, onRead, onUnread }: { read: boolean; onRead(): void; onUnread(): void }) {
  const label = read ? "Mark as unread" : "Mark as read";
  return (
    <Tooltip content={label}>
      <Button variant="ghost" size="icon-sm" aria-label={label} aria-pressed={read} onClick={read ? onUnread : onRead}>
        <Check className={cn(read && "text-success")} />
      </Button>
    </Tooltip>
  );
}

/** The board menu: toggles the item in each board of the user's own, or creates one. */
export function BoardMenu({
  item,
  boards,
  boardsForItem,
  onAddToBoard,
  onRemoveFromBoard,
  onCreateBoard,
  onOpenChange,
  label = "Add to board",
  icon: Icon = Star,
  triggerClassName,
}: {
  item: FeedItem;
  boards: Board[];
  boardsForItem: Board[];
  onAddToBoard(boardId: string): void;
  onRemoveFromBoard(boardId: string): void;
  onCreateBoard(name: string): Promise<CreateBoardResult>;
  onOpenChange(open: boolean): void;
  /** The trigger's tooltip and accessible name, its icon and look. */
  label?: string;
  icon?: ComponentType<{ className?: string }>;
  triggerClassName?: string;
}) {
  const [dialogOpen, setDialogOpen] = useState(false);
  // Set while the menu closes to open the dialog: focus then goes to the
  // dialog's field, not back to the menu's button.
  const openingDialog = useRef(false);
  const own = boards.filter((b) => !b.isDefault);
  const holding = new Set(boardsForItem.map((b) => b.id));
  const inOwnBoard = own.some((b) => holding.has(b.id));
  return (
    <>
      <MenuButton
        label={label}
        icon={<Icon className={cn(inOwnBoard && "fill-primary text-primary")} />}
        triggerClassName={triggerClassName}
        onOpenChange={onOpenChange}
        className="w-48"
        onCloseAutoFocus={(event) => {
          if (openingDialog.current) event.preventDefault();
          openingDialog.current = false;
        }}
      >
        {own.map((board) => (
          <MenuButtonItem
            key={board.id}
            onSelect={() => (holding.has(board.id) ? onRemoveFromBoard(board.id) : onAddToBoard(board.id))}
          >
            <span className="flex-1 truncate">{board.name}</span>
            {holding.has(board.id) && <Check />}
          </MenuButtonItem>
        ))}
        {own.length > 0 && <MenuButtonSeparator />}
        <MenuButtonItem
          onSelect={() => {
            openingDialog.current = true;
            // Opened after the menu has closed.
            requestAnimationFrame(() => setDialogOpen(true));
          }}
        >
          <Plus />
          Create new board
        </MenuButtonItem>
      </MenuButton>
      <OpenedOnce open={dialogOpen}>
        <CreateBoardDialog
          isOpen={dialogOpen}
          onClose={() => setDialogOpen(false)}
          onCreate={onCreateBoard}
          onBoardCreated={(board) => onAddToBoard(board.id)}
          key={item.id}
        />
      </OpenedOnce>
    </>
  );
}

export function MoreMenu({
  source,
  onMuteSource,
  onOpenChange,
}: {
  source: string;
  onMuteSource(name: string): void;
  onOpenChange(open: boolean): void;
}) {
  return (
    <MenuButton label="More actions" icon={<Ellipsis />} onOpenChange={onOpenChange}>
      <MenuButtonItem onSelect={() => onMuteSource(source)}>
        <VolumeX />
        Mute {source}
      </MenuButtonItem>
    </MenuButton>
  );
}

/** `artwork`: the picture the card shows when the audio starts. */
export function AudioButton({ item, artwork }: { item: FeedItem; artwork?: RefObject<string | undefined> }) {
  const audio = useAudioControls();
  if (!audio || !item.enclosure) return null;
  const url = item.enclosure.url;
  const playing = audio.isPlaying && audio.currentTrack?.url === url;
  const label = playing ? "Pause audio" : "Play audio";
  const onClick = (event: MouseEvent) => {
    event.stopPropagation();
    if (playing) audio.pause();
    else {
      const picture = artwork?.current;
      audio.play({ url, title: item.title, artist: item.source, ...(picture ? { artwork: picture } : {}) });
    }
  };
  return (
    <Tooltip content={label} side="top">
      <Button variant="ghost" size="icon-sm" className="size-6" aria-label={label} onClick={onClick}>
        {playing ? <Pause className="text-primary" /> : <Play />}
      </Button>
    </Tooltip>
  );
}
