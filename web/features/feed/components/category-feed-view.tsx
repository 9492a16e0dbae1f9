"use client";
import { Loader2 } from "lucide-react";
import type { PaginationInfo } from "@/lib/bridge/types";
import type { MuteLists, SourceFilterState } from "@/lib/storage/records";
import { CATEGORY_LABELS, isCategory } from "@/features/categories/categories";
import { updatedAge } from "@/features/item-cards/dates";
import { FeedList } from "./feed-list";
import { FeedEmpty, FeedError, FeedViewHeader, type FeedViewProps } from "./feed-view-parts";
import { FeedSkeleton, MutedChips, NewItemsPill } from "./small-parts";

export function emptyHint(filter: SourceFilterState, mutes: MuteLists): string {
  if (filter.mode !== "all") return "Try selecting different sources or load more items.";
  if (mutes.sources.length > 0 || mutes.phrases.length > 0) return "Try unmuting some sources or phrases.";
  return "";
}

export interface CategoryFeedViewProps extends FeedViewProps {
  category: string;
  loadingMore: boolean;
  isBackgroundRefreshing: boolean;
  fetchedAt: string | null;
  pagination: PaginationInfo | null;
  pendingCount: number;
  mutes: MuteLists;
  sourceFilterState: SourceFilterState;
  allSources: string[];
  selectedSources: string[];
  onToggleSource(name: string): void;
  isSourceMuted(name: string): boolean;
  onUnmuteSource(id: string): void;
  onUnmutePhrase(id: string): void;
  setSentinelRef(element: HTMLElement | null): void;
}

export function CategoryFeedView(props: CategoryFeedViewProps) {
  const { category, items, loading, error, viewMode, mutes, sourceFilterState } = props;
  const title = isCategory(category) ? CATEGORY_LABELS[category] : category;
  const hint = emptyHint(sourceFilterState, mutes);
  return (
    <section data-testid="category-feed-view" data-category={category}>
      <FeedViewHeader
        view={props}
        title={title}
        refreshLabel="Refresh feed"
        className="mb-2"
        menu={{
          sources: props.allSources,
          selectedSources: props.selectedSources,
          sourceFilterMode: sourceFilterState.mode,
          onToggleSource: props.onToggleSource,
          isSourceMuted: props.isSourceMuted,
        }}
      />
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
          {error && <FeedError error={error} />}
          {items.length > 0 && <FeedList items={items} viewMode={viewMode} selectedItemIds={props.selectedItemIds} />}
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
          {items.length === 0 && !error && <FeedEmpty>No items to display.{hint && ` ${hint}`}</FeedEmpty>}
        </>
      )}
    </section>
  );
}
