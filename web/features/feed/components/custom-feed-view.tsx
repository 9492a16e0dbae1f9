"use client";
import type { CustomFeed } from "@/lib/storage/records";
import { FeedList } from "./feed-list";
import { FeedEmpty, FeedError, FeedViewHeader, type FeedViewProps } from "./feed-view-parts";
import { FeedSkeleton } from "./small-parts";

export interface CustomFeedViewProps extends FeedViewProps {
  feed: CustomFeed;
  onOpenSettings?(): void;
  onDeleteFeed(): void;
}

/** A custom feed is loaded whole, so a failure replaces the list instead of standing above it. */
export function CustomFeedView(props: CustomFeedViewProps) {
  const { feed, items, loading, error, viewMode } = props;
  return (
    <section data-testid="custom-feed-view">
      <FeedViewHeader
        view={props}
        title={feed.name}
        refreshLabel="Refresh custom feed"
        className="mb-1"
        menu={{ onOpenSettings: props.onOpenSettings, onDeleteFeed: props.onDeleteFeed }}
      />
      <p className="mb-6 truncate font-mono text-xs text-muted-foreground">{feed.url}</p>
      {loading ? (
        <FeedSkeleton viewMode={viewMode} />
      ) : error ? (
        <FeedError error={error} />
      ) : items.length > 0 ? (
        <FeedList items={items} viewMode={viewMode} selectedItemIds={props.selectedItemIds} />
      ) : (
        <FeedEmpty>No items in this feed.</FeedEmpty>
      )}
    </section>
  );
}
