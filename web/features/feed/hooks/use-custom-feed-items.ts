"use client";
// A custom feed is fetched whole each time it is shown: no cache, no paging.
import { useCallback, useEffect, useRef, useState } from "react";
import type { FeedItem } from "@/lib/bridge/types";
import type { CustomFeed } from "@/lib/storage/records";
import { requestCustomFeed } from "../requests";

export function useCustomFeedItems({
  customFeeds,
  feedId,
  enabled,
}: {
  customFeeds: CustomFeed[];
  feedId: string | null;
  enabled: boolean;
}) {
  const [items, setItems] = useState<FeedItem[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const feeds = useRef(customFeeds);
  feeds.current = customFeeds;
  // Only the latest load may change what is shown.
  const latest = useRef(0);

  const load = useCallback(async (id: string) => {
    const feed = feeds.current.find((f) => f.id === id);
    if (!feed) return;
    const ticket = ++latest.current;
    setLoading(true);
    setError(null);
    setItems([]);
    try {
      const reply = await requestCustomFeed(feed);
      if (ticket !== latest.current) return;
      if (reply.success && reply.data) setItems(reply.data.items);
      else setError(reply.error || "Failed to fetch feed");
    } catch {
      if (ticket === latest.current) setError("Failed to fetch feed");
    } finally {
      if (ticket === latest.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    if (enabled && feedId) void load(feedId);
    else {
      latest.current += 1;
      setLoading(false);
    }
  }, [enabled, feedId, customFeeds, load]);

  const refresh = useCallback(() => {
    if (feedId) void load(feedId);
  }, [feedId, load]);

  const currentFeed = feedId ? (customFeeds.find((f) => f.id === feedId) ?? null) : null;
  return { items, loading, error, refresh, currentFeed };
}
