"use client";
// The left sidebar: categories, boards, custom feeds, pinning and width.
import { BookOpen, Gamepad2, Music, PanelLeft, Tv, type LucideIcon } from "lucide-react";
import { useRef, type PointerEvent as ReactPointerEvent } from "react";
import type { Board, CustomFeed } from "@/lib/storage/records";
import { APP_NAME } from "@/lib/constants";
import { Button } from "@/components/ui/button";
import { Tooltip } from "@/components/ui/tooltip";
import { CATEGORY_LABELS, type CategoryId } from "@/features/categories/categories";
import { useHiddenCategories } from "@/features/categories/hidden-categories";
import { BoardsSection, CustomFeedsSection } from "@/features/records/components/sidebar-sections";
import type { NavigationState } from "../types";
import { SidebarRow } from "./sidebar-row";

const ICONS: Record<CategoryId, LucideIcon> = { music: Music, tv: Tv, games: Gamepad2, books: BookOpen };

export interface SidebarProps {
  navigation: NavigationState;
  boards: Board[];
  customFeeds: CustomFeed[];
  boardItemCounts: Record<string, number>;
  onNavigateCategory(id: string): void;
  onNavigateBoard(id: string): void;
  onNavigateCustomFeed(id: string): void;
  onAddFeed(): void;
  onCreateBoard(): void;
  onReorderBoards(ids: string[]): void;
  onReorderFeeds(ids: string[]): void;
  isPinned: boolean;
  onTogglePinned(): void;
  widthPx: number;
  minWidth: number;
  maxWidth: number;
  onResizeWidth(px: number): void;
}

export function Sidebar(props: SidebarProps) {
  const { navigation, isPinned } = props;
  const { visibleCategories } = useHiddenCategories();
  const drag = useRef<{ x: number; width: number } | null>(null);

  const startResize = (event: ReactPointerEvent) => {
    event.preventDefault();
    drag.current = { x: event.clientX, width: props.widthPx };
    const move = (e: PointerEvent) => {
      if (drag.current) props.onResizeWidth(drag.current.width + e.clientX - drag.current.x);
    };
    const up = () => {
      drag.current = null;
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const pinLabel = isPinned ? "Hide sidebar" : "Pin sidebar";
  return (
    <nav aria-label="Sidebar" className="relative flex h-full flex-col border-r bg-sidebar text-sidebar-foreground">
      <div className="flex items-center gap-2 p-4">
        <img src="/icon-w.png" alt={APP_NAME} width={32} height={32} draggable={false} className="size-8 invert dark:invert-0" />
        <span className="flex-1 text-lg font-bold tracking-tight">{APP_NAME}</span>
        <Tooltip content={`${pinLabel} [`}>
          <Button variant="ghost" size="icon-sm" aria-label={pinLabel} onClick={props.onTogglePinned}>
            <PanelLeft />
          </Button>
        </Tooltip>
      </div>
      <div className="flex-1 overflow-y-auto px-3 pb-4">
        <h2 className="px-2 py-1 text-xs font-medium uppercase text-muted-foreground">Categories</h2>
        {visibleCategories.map((id) => (
          <SidebarRow
            key={id}
            current={navigation.view === "category" && navigation.categoryId === id}
            icon={ICONS[id]}
            label={CATEGORY_LABELS[id]}
            onClick={() => props.onNavigateCategory(id)}
          />
        ))}
        <h2 className="mt-4 px-2 py-1 text-xs font-medium uppercase text-muted-foreground">Boards</h2>
        <BoardsSection
          navigation={navigation}
          boards={props.boards}
          boardItemCounts={props.boardItemCounts}
          onNavigateBoard={props.onNavigateBoard}
          onCreateBoard={props.onCreateBoard}
          onReorderBoards={props.onReorderBoards}
        />
        <h2 className="mt-4 px-2 py-1 text-xs font-medium uppercase text-muted-foreground">Custom Feeds</h2>
        <CustomFeedsSection
          navigation={navigation}
          customFeeds={props.customFeeds}
          onNavigateCustomFeed={props.onNavigateCustomFeed}
          onAddFeed={props.onAddFeed}
          onReorderFeeds={props.onReorderFeeds}
        />
      </div>
      <div
        role="separator"
        aria-orientation="vertical"
        aria-label={`Resize sidebar. Min ${props.minWidth}px, max ${props.maxWidth}px.`}
        onPointerDown={startResize}
        className="absolute inset-y-0 right-0 w-1 cursor-col-resize hover:bg-border"
      />
    </nav>
  );
}
