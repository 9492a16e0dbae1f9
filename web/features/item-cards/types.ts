import type { FeedItem } from "@/lib/bridge/types";
import type { Board } from "@/lib/storage/records";

/** What a feed view binds for every item; each card calls these for its own item. */
export interface ItemOperations {
  isInReadLater(link: string): boolean;
  isRead(link: string): boolean;
  getBoardsForItem(link: string): Board[];
  onAddToReadLater(item: FeedItem): void;
  onRemoveFromReadLater(id: string): void;
  onAddToBoard(boardId: string, item: FeedItem): void;
  onRemoveFromBoard(boardId: string, item: FeedItem): void;
  /** Creates a board and answers it, or null when it was not created. */
  onCreateBoard(name: string): Promise<Board | null>;
  onMarkAsRead(link: string): void;
  onMarkAsUnread(link: string): void;
  onMuteSource(name: string): void;
  onSelectItem(item: FeedItem): void;
  onToggleSelect(link: string): void;
}
