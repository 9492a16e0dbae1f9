import type { FeedItem } from "@/lib/bridge/types";
import type { Board } from "@/lib/storage/records";
import type { CreateBoardResult } from "@/features/records/use-boards";

/**
 * What every card, row and the reader may do with an item: the queries they
 * draw with and the operations the page binds to the record hooks. Items are
 * looked up by link; saving takes the whole item.
 */
export interface ItemOperations extends ItemActions {
  /** The shown boards, "read-later" among them. */
  boards: Board[];
  isInReadLater(link: string): boolean;
  isRead(link: string): boolean;
  getBoardsForItem(link: string): Board[];
}

/** The operations without the queries: what a card calls, never what it draws. */
export interface ItemActions {
  onAddToReadLater(item: FeedItem): void;
  onRemoveFromReadLater(item: FeedItem): void;
  onAddToBoard(boardId: string, item: FeedItem): void;
  onRemoveFromBoard(boardId: string, item: FeedItem): void;
  onCreateBoard(name: string): Promise<CreateBoardResult>;
  onMarkAsRead(link: string): void;
  onMarkAsUnread(link: string): void;
  onMuteSource(name: string): void;
  onSelectItem(item: FeedItem): void;
  onToggleSelect(link: string): void;
}
