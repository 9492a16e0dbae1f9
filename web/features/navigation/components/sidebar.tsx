"use client";
// The left sidebar: categories, custom feeds, pinning and width.
import { BookOpen, Gamepad2, Music, PanelLeft, Rss, Tv, type LucideIcon } from "lucide-react";
import type { CustomFeed } from "@/lib/storage/records";
import { APP_NAME } from "@/lib/constants";
import { Button } from "@/components/ui/button";
import { Tooltip } from "@/components/ui/tooltip";
import { CATEGORY_LABELS, type CategoryId } from "@/features/categories/categories";
import { useHiddenCategories } from "@/features/categories/hidden-categories";
import { cn } from "@/lib/utils";
import { useCollapsedSections } from "../hooks/use-collapsed-sections";
import type { NavigationState } from "../types";
import { ResizeHandle } from "./resize-handle";
import { SidebarSection } from "./sidebar-section";

const ICONS: Record<CategoryId, LucideIcon> = { music: Music, tv: Tv, games: Gamepad2, books: BookOpen };

export interface SidebarProps {
  navigation: NavigationState;
  customFeeds: CustomFeed[];
  onNavigateCategory(id: string): void;
  onNavigateCustomFeed(id: string): void;
  isPinned: boolean;
  onTogglePinned(): void;
  widthPx: number;
  minWidth: number;
  maxWidth: number;
  onResizeWidth(px: number): void;
}

function Row({ current, icon: Icon, label, onClick }: { current: boolean; icon: LucideIcon; label: string; onClick(): void }) {
  return (
    <Button
      variant={current ? "secondary" : "ghost"}
      aria-current={current ? "page" : undefined}
      className={cn("w-full justify-start font-normal", current && "bg-sidebar-accent font-medium")}
      onClick={onClick}
    >
      <Icon />
      <span className="truncate">{label}</span>
    </Button>
  );
}

export function Sidebar(props: SidebarProps) {
  const { navigation, isPinned } = props;
  const { visibleCategories } = useHiddenCategories();
  const { isOpen, toggleSection } = useCollapsedSections();

  const pinLabel = isPinned ? "Hide sidebar" : "Pin sidebar";
  return (
    <nav aria-label="Sidebar" className="noise-texture relative flex h-full flex-col border-r bg-sidebar text-sidebar-foreground">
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
        {visibleCategories.length > 0 && (
          <SidebarSection title="Categories" open={isOpen("categories")} onToggle={() => toggleSection("categories")}>
            {visibleCategories.map((id) => (
              <Row
                key={id}
                current={navigation.view === "category" && navigation.categoryId === id}
                icon={ICONS[id]}
                label={CATEGORY_LABELS[id]}
                onClick={() => props.onNavigateCategory(id)}
              />
            ))}
          </SidebarSection>
        )}
        {props.customFeeds.length > 0 && (
          <SidebarSection title="Custom Feeds" open={isOpen("customFeeds")} onToggle={() => toggleSection("customFeeds")}>
            {props.customFeeds.map((feed) => (
              <Row
                key={feed.id}
                current={navigation.view === "custom-feed" && navigation.customFeedId === feed.id}
                icon={Rss}
                label={feed.name}
                onClick={() => props.onNavigateCustomFeed(feed.id)}
              />
            ))}
          </SidebarSection>
        )}
      </div>
      <ResizeHandle
        widthPx={props.widthPx}
        minWidth={props.minWidth}
        maxWidth={props.maxWidth}
        onResizeWidth={props.onResizeWidth}
      />
    </nav>
  );
}
