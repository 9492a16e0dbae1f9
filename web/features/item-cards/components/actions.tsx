"use client";
// The action buttons and menus shared by the card kinds.
import { Check, Plus, VolumeX } from "lucide-react";
import { useRef, useState, type MouseEvent, type ReactNode, type RefObject } from "react";
import type { FeedItem } from "@/lib/bridge/types";
import type { Board } from "@/lib/storage/records";
import { icons, type IconData } from "@/components/ui/icon";
import { IconButton } from "@/components/ui/icon-button";
import { OpenedOnce } from "@/components/ui/opened-once";
import { MenuButton, MenuButtonItem, MenuButtonSeparator } from "@/components/ui/menu-button";
import { useAudioControls } from "../audio";
import type { CreateBoardResult } from "@/features/records/use-boards";
import { CreateBoardDialog } from "./create-board-dialog";

/** What a card's or row's buttons draw with and call: one item's records and its bound operations. */
export interface CardActionProps {
  item: FeedItem;
  boards: Board[];
  isInReadLater: boolean;
  isRead: boolean;
  boardsForItem: Board[];
  onAddToReadLater(): void;
  onRemoveFromReadLater(): void;
  onAddToBoard(boardId: string): void;
  onRemoveFromBoard(boardId: string): void;
  onCreateBoard(name: string): Promise<CreateBoardResult>;
  onMarkAsRead(): void;
  onMarkAsUnread(): void;
  onMuteSource(name: string): void;
}

/**
 * The board menu, the read button and the more menu of a card or row, and
 * whether its buttons stay shown without a hover: the item is saved, read or
 * in a board of the user's own, or one of the menus is open.
 */
export function useCardMenus(props: CardActionProps): { held: boolean; menus: ReactNode } {
  const { item, isInReadLater, isRead, boardsForItem } = props;
  const [boardMenuOpen, setBoardMenuOpen] = useState(false);
  const [moreOpen, setMoreOpen] = useState(false);
  const inOwnBoard = boardsForItem.some((b) => !b.isDefault);
  const menus = (
    <>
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
    </>
  );
  return { held: isInReadLater || inOwnBoard || isRead || boardMenuOpen || moreOpen, menus };
}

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
  return (
    <IconButton
      label={saved ? "Remove from Read Later" : "Add to Read Later"}
      icon={icons.bookmark}
      iconClassName={saved ? "fill-primary text-primary" : undefined}
      size={size}
      aria-pressed={saved}
      onClick={saved ? onRemove : onAdd}
    />
  );
}

export function ReadButton({ read, onRead, onUnread }: { read: boolean; onRead(): void; onUnread(): void }) {
  return (
    <IconButton
      label={read ? "Mark as unread" : "Mark as read"}
      icon={icons.check}
      iconClassName={read ? "text-success" : undefined}
      aria-pressed={read}
      onClick={read ? onUnread : onRead}
    />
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
  icon = icons.star,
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
  icon?: IconData;
  triggerClassName?: string;
}) {
  const [dialogOpen, setDialogOpen] = useState(false);
  // Set while the menu closes to open the dialog: focus then goes to the
  // dialog's field, not back to the menu's button.
  const openingDialog = useRef(false);
  const inOwnBoard = boardsForItem.some((b) => !b.isDefault && boards.some((o) => o.id === b.id));
  // Built only while the menu is mounted.
  const entries = () => {
    const own = boards.filter((b) => !b.isDefault);
    const holding = new Set(boardsForItem.map((b) => b.id));
    return (
      <>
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
      </>
    );
  };
  return (
    <>
      <MenuButton
        label={label}
        icon={icon}
        iconClassName={inOwnBoard ? "fill-primary text-primary" : undefined}
        triggerClassName={triggerClassName}
        onOpenChange={onOpenChange}
        className="w-48"
        onCloseAutoFocus={(event) => {
          if (openingDialog.current) event.preventDefault();
          openingDialog.current = false;
        }}
      >
        {entries}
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
    <MenuButton label="More actions" icon={icons.ellipsis} onOpenChange={onOpenChange}>
      {() => (
        <MenuButtonItem onSelect={() => onMuteSource(source)}>
          <VolumeX />
          Mute {source}
        </MenuButtonItem>
      )}
    </MenuButton>
  );
}

/** `artwork`: the picture the card shows when the audio starts. */
export function AudioButton({ item, artwork }: { item: FeedItem; artwork?: RefObject<string | undefined> }) {
  const audio = useAudioControls();
  if (!audio || !item.enclosure) return null;
  const url = item.enclosure.url;
  const playing = audio.isPlaying && audio.currentTrack?.url === url;
  const onClick = (event: MouseEvent) => {
    event.stopPropagation();
    if (playing) audio.pause();
    else {
      const picture = artwork?.current;
      audio.play({ url, title: item.title, artist: item.source, ...(picture ? { artwork: picture } : {}) });
    }
  };
  return (
    <IconButton
      label={playing ? "Pause audio" : "Play audio"}
      icon={playing ? icons.pause : icons.play}
      iconClassName={playing ? "text-primary" : undefined}
      side="top"
      className="size-6"
      onClick={onClick}
    />
  );
}
