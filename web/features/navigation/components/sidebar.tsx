"use client";
// The left sidebar: categories, boards, custom feeds, pinning and width.
import { BookOpen, Gamepad2, Music, PanelLeft, Plus, Tv, type LucideIcon } from "lucide-react";
import { memo, useState } from "react";
import type { Board, CustomFeed } from "@/lib/storage/records";
import { APP_NAME } from "@/lib/constants";
import { Button } from "@/components/ui/button";
import { Tooltip } from "@/components/ui/tooltip";
import { CATEGORY_LABELS, isCategory, type CategoryId } from "@/features/categories/categories";
import { useHiddenCategories } from "@/features/categories/hidden-categories";
import { AccountMenu } from "@/features/auth";
import { SettingsDialog } from "@/features/settings/settings-dialog";
import { SyncIndicator } from "@/features/sync/sync-indicator";
import { useCollapsedSections } from "../hooks/use-collapsed-sections";
import type { NavigationState } from "../types";
import { ResizeHandle, type ResizeHandleProps } from "./resize-handle";
import { SidebarRow } from "./sidebar-row";
import { BoardsSection, CustomFeedsSection } from "./sidebar-sections";
import { SidebarSection } from "./sidebar-section";
import { SortableList, SortableRow } from "./sortable-list";

const ICONS: Record<CategoryId, LucideIcon> = { music: Music, tv: Tv, games: Gamepad2, books: BookOpen };

export interface SidebarProps extends ResizeHandleProps {
  navigation: NavigationState;
  boards: Board[];
  customFeeds: CustomFeed[];
  boardItemCounts: Record<string, number>;
  onNavigateCategory(id: string): void;
  onNavigateBoard(id: string): void;
  onNavigateCustomFeed(id: string): void;
  onAddFeed(): void;
  onCreateBoard(): void;
  onReorderCategories(ids: CategoryId[]): void;
  onReorderBoards(ids: string[]): void;
  onReorderFeeds(ids: string[]): void;
  isPinned: boolean;
  onTogglePinned(): void;
}

// The page re-renders on every loaded page of items; with stable props the
// sidebar and its sortable lists sit those renders out.
export const Sidebar = memo(function Sidebar(props: SidebarProps) {
  const { navigation, isPinned } = props;
  const { visibleCategories } = useHiddenCategories();
  const { isOpen, toggleSection } = useCollapsedSections();
  const [categorySettingsOpen, setCategorySettingsOpen] = useState(false);

  const pinLabel = isPinned ? "Hide sidebar" : "Pin sidebar";
  return (
    <nav
      aria-label="Sidebar"
      className="noise-texture relative flex h-full flex-col border-r bg-sidebar text-sidebar-foreground"
    >
      <div className="flex items-center gap-2 p-4">
        <img
          src="/icon-w.png"
          alt={APP_NAME}
          width={32}
          height={32}
          draggable={false}
          className="size-8 invert dark:invert-0"
        />
        <span className="flex-1 text-lg font-bold tracking-tight">{APP_NAME}</span>
        <Tooltip content={`${pinLabel} [`}>
          <Button variant="ghost" size="icon-sm" aria-label={pinLabel} onClick={props.onTogglePinned}>
            <PanelLeft />
          </Button>
        </Tooltip>
      </div>
      <div className="flex-1 overflow-y-auto px-3 pb-4">
        {visibleCategories.length > 0 ? (
          <SidebarSection title="Categories" open={isOpen("categories")} onToggle={() => toggleSection("categories")}>
            <SortableList
              items={visibleCategories}
              onReorder={(ids) => props.onReorderCategories(ids.filter(isCategory))}
            >
              {visibleCategories.map((id) => (
                <SortableRow key={id} id={id}>
                  <SidebarRow
                    current={navigation.view === "category" && navigation.categoryId === id}
                    icon={ICONS[id]}
                    label={CATEGORY_LABELS[id]}
                    onClick={() => props.onNavigateCategory(id)}
                  />
                </SortableRow>
              ))}
            </SortableList>
          </SidebarSection>
        ) : (
          <SidebarRow icon={Plus} label="Add Categories" onClick={() => setCategorySettingsOpen(true)} />
        )}
        <SidebarSection title="Boards" open={isOpen("boards")} onToggle={() => toggleSection("boards")}>
          <BoardsSection
            navigation={navigation}
            boards={props.boards}
            boardItemCounts={props.boardItemCounts}
            onNavigateBoard={props.onNavigateBoard}
            onCreateBoard={props.onCreateBoard}
            onReorderBoards={props.onReorderBoards}
          />
        </SidebarSection>
        <SidebarSection title="Custom Feeds" open={isOpen("customFeeds")} onToggle={() => toggleSection("customFeeds")}>
          <CustomFeedsSection
            navigation={navigation}
            customFeeds={props.customFeeds}
            onNavigateCustomFeed={props.onNavigateCustomFeed}
            onAddFeed={props.onAddFeed}
            onReorderFeeds={props.onReorderFeeds}
          />
        </SidebarSection>
      </div>
      <div className="space-y-1 border-t p-3">
        <SyncIndicator />
        <AccountMenu />
      </div>
      <SettingsDialog open={categorySettingsOpen} onOpenChange={setCategorySettingsOpen} initialTab="categories" />
      <ResizeHandle
        widthPx={props.widthPx}
        minWidth={props.minWidth}
        maxWidth={props.maxWidth}
        onResizeWidth={props.onResizeWidth}
      />
    </nav>
  );
});
