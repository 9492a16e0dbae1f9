"use client";
import { Loader2, RefreshCw } from "lucide-react";
import type { FeedItem, PaginationInfo } from "@/lib/bridge/types";
import type { MuteLists, SourceFilterState } from "@/lib/storage/records";
import type { ViewMode } from "@/features/navigation/types";
import { CATEGORY_LABELS, isCategory } from "@/features/categories/categories";
import { updatedAge } from "@/features/item-cards/dates";
import { Button } from "@/components/ui/button";
import { cn } from "@/lib/utils";
import { FeedList } from "./feed-list";
import { FeedSkeleton, MutedChips, NewItemsPill, SelectionButton } from "./small-parts";
import { ViewMenu } from "./view-menu";

export function emptyHint(filter: SourceFilterState, mutes: MuteLists): string {
  if (filter.mode !== "all") return "Try selecting different sources or load more items.";
  if (mutes.sources.length > 0 || mutes.phrases.length > 0) return "Try unmuting some sources or phrases.";
  return "";
}

export interface CategoryFeedViewProps {
  category: string;
  items: FeedItem[];
  loading: boolean;
  loadingMore: boolean;
  isBackgroundRefreshing: boolean;
  error: string | null;
  fetchedAt: string | null;
  pagination: PaginationInfo | null;
  pendingCount: number;
  viewMode: ViewMode;
  mutes: MuteLists;
  sourceFilterState: SourceFilterState;
  allSources: string[];
  selectedSources: string[];
  selectedItemIds: Set<string>;
  allSelectedAreRead: boolean;
  onRefresh(): void;
  onViewChange(mode: ViewMode): void;
  onToggleSource(name: string): void;
  isSourceMuted(name: string): boolean;
  onUnmuteSource(id: string): void;
  onUnmutePhrase(id: string): void;
  onToggleSelectedReadStatus(): void;
  setSentinelRef(element: HTMLElement | null): void;
}

export function CategoryFeedView(props: CategoryFeedViewProps) {
  const { category, items, loading, error, viewMode, mutes, sourceFilterState } = props;
  const title = isCategory(category) ? CATEGORY_LABELS[category] : category;
  const hint = emptyHint(sourceFilterState, mutes);
  return (
    <section data-testid="category-feed-view" data-category={category}>
      <header className="mb-2 flex items-center gap-2">
        <h1 className="flex-1 truncate text-2xl font-bold tracking-tight">{title}</h1>
        <SelectionButton
          viewMode={viewMode}
          selectedCount={props.selectedItemIds.size}
          allSelectedAreRead={props.allSelectedAreRead}
          onToggle={props.onToggleSelectedReadStatus}
        />
        <ViewMenu
          viewMode={viewMode}
          onViewChange={props.onViewChange}
          sources={props.allSources}
          selectedSources={props.selectedSources}
          sourceFilterMode={sourceFilterState.mode}
          onToggleSource={props.onToggleSource}
          isSourceMuted={props.isSourceMuted}
        />
        <Button variant="ghost" size="icon-sm" aria-label="Refresh feed" disabled={loading} onClick={props.onRefresh}>
          <RefreshCw className={cn(loading && "animate-spin")} />
        </Button>
      </header>
      {props.fetchedAt && (
        <p className="mb-4 text-xs text-muted-foreground" data-testid="last-updated">
          Last updated {updatedAge(props.fetchedAt)}
          {props.isBackgroundRefreshing && <span className="ml-2 opacity-60">Checking for updates...</span>}
        </p>
      )}
      <MutedChips mutes={mutes} onUnmuteSource={props.onUnmuteSource} onUnmutePhrase={props.onUnmutePhrase} />
      <NewItemsPill count={props.pendingCount} onRefresh={props.onRefresh} />
      {loading ? (
        <FeedSkeleton viewMode={viewMode} />
      ) : (
        <>
          {error && <p className="py-4 text-center text-destructive">Error: {error}</p>}
          {items.length > 0 && (
            <FeedList items={items} viewMode={viewMode} selectedItemIds={props.selectedItemIds} />
          )}
          {props.pagination?.hasMore && (
            <div className="py-6">
              <div ref={props.setSentinelRef} data-testid="load-more-sentinel" className="h-px w-full" />
              {props.loadingMore && (
                <p className="flex items-center justify-center gap-2 text-sm text-muted-foreground">
                  <Loader2 className="size-4 animate-spin" />
                  Loading more...
                </p>
              )}
            </div>
          )}
          {items.length === 0 && !error && (
            <p className="py-12 text-center text-muted-foreground">
              No items to display.{hint && ` ${hint}`}
            </p>
          )}
        </>
      )}
    </section>
  );
}
