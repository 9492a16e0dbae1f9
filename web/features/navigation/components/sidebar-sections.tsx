"use client";
// The sidebar's rows of the user's own records: boards (Read Later first and
// fixed, the others draggable) and custom feeds, each list with its add row.
import { Bookmark, Plus, Rss, Star, type LucideIcon } from "lucide-react";
import type { Board, CustomFeed } from "@/lib/storage/records";
import { READ_LATER_ID } from "@/features/records/use-boards";
import type { NavigationState } from "../types";
import { SidebarRow } from "./sidebar-row";
import { SortableList, SortableRow } from "./sortable-list";

export function BoardsSection({
  navigation,
  boards,
  boardItemCounts,
  onNavigateBoard,
  onCreateBoard,
  onReorderBoards,
}: {
  navigation: NavigationState;
  boards: Board[];
  boardItemCounts: Record<string, number>;
  onNavigateBoard(id: string): void;
  onCreateBoard(): void;
  onReorderBoards(ids: string[]): void;
}) {
  const readLater = boards.find((b) => b.id === READ_LATER_ID);
  const others = boards.filter((b) => b.id !== READ_LATER_ID);
  const row = (board: Board, icon: LucideIcon) => (
    <SidebarRow
      current={navigation.view === "collection" && navigation.collectionId === board.id}
      icon={icon}
      label={board.name}
      count={boardItemCounts[board.id]}
      onClick={() => onNavigateBoard(board.id)}
    />
  );
  return (
    <div data-testid="boards-section">
      {readLater && row(readLater, Bookmark)}
      <SortableList items={others.map((b) => b.id)} onReorder={onReorderBoards}>
        {others.map((board) => (
          <SortableRow key={board.id} id={board.id}>
            {row(board, Star)}
          </SortableRow>
        ))}
      </SortableList>
      <SidebarRow icon={Plus} label="New Board" onClick={onCreateBoard} />
    </div>
  );
}

export function CustomFeedsSection({
  navigation,
  customFeeds,
  onNavigateCustomFeed,
  onAddFeed,
  onReorderFeeds,
}: {
  navigation: NavigationState;
  customFeeds: CustomFeed[];
  onNavigateCustomFeed(id: string): void;
  onAddFeed(): void;
  onReorderFeeds(ids: string[]): void;
}) {
  return (
    <div data-testid="custom-feeds-section">
      <SortableList items={customFeeds.map((f) => f.id)} onReorder={onReorderFeeds}>
        {customFeeds.map((feed) => (
          <SortableRow key={feed.id} id={feed.id}>
            <SidebarRow
              current={navigation.view === "custom-feed" && navigation.customFeedId === feed.id}
              icon={Rss}
              label={feed.name}
              onClick={() => onNavigateCustomFeed(feed.id)}
            />
          </SortableRow>
        ))}
      </SortableList>
      <SidebarRow icon={Plus} label="Add Feed" onClick={onAddFeed} />
    </div>
  );
}
