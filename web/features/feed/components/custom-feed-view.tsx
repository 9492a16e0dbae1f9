"use client";
import { RefreshCw } from "lucide-react";
import type { FeedItem } from "@/lib/bridge/types";
import type { CustomFeed } from "@/lib/storage/records";
import type { ViewMode } from "@/features/navigation/types";
import { Button } from "@/components/ui/button";
import { cn } from "@/lib/utils";
import { FeedList } from "./feed-list";
import { FeedSkeleton, SelectionButton } from "./small-parts";
import { ViewMenu } from "./view-menu";

export function CustomFeedView(props: {
  feed: CustomFeed;
  items: FeedItem[];
  loading: boolean;
  error: string | null;
  viewMode: ViewMode;
  selectedItemIds: Set<string>;
  allSelectedAreRead: boolean;
  onRefresh(): void;
  onViewChange(mode: ViewMode): void;
  onOpenSettings?(): void;
  onDeleteFeed(): void;
  onToggleSelectedReadStatus(): void;
}) {
  const { feed, items, loading, error, viewMode } = props;
  return (
    <section data-testid="custom-feed-view">
      <header className="mb-1 flex items-center gap-2">
        <h1 className="flex-1 truncate text-2xl font-bold tracking-tight">{feed.name}</h1>
        <SelectionButton
          viewMode={viewMode}
          selectedCount={props.selectedItemIds.size}
          allSelectedAreRead={props.allSelectedAreRead}
          onToggle={props.onToggleSelectedReadStatus}
        />
        <ViewMenu viewMode={viewMode} onViewChange={props.onViewChange} onOpenSettings={props.onOpenSettings} onDeleteFeed={props.onDeleteFeed} />
        <Button variant="ghost" size="icon-sm" aria-label="Refresh custom feed" disabled={loading} onClick={props.onRefresh}>
          <RefreshCw className={cn(loading && "animate-spin")} />
        </Button>
      </header>
      <p className="mb-6 truncate font-mono text-xs text-muted-foreground">{feed.url}</p>
      {loading ? (
        <FeedSkeleton viewMode={viewMode} />
      ) : error ? (
        <p className="py-4 text-center text-destructive">Error: {error}</p>
      ) : items.length > 0 ? (
        <FeedList items={items} viewMode={viewMode} selectedItemIds={props.selectedItemIds} />
      ) : (
        <p className="py-12 text-center text-muted-foreground">No items in this feed.</p>
      )}
    </section>
  );
}
