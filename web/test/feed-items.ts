import type { FeedItem } from "@/lib/bridge/types";

/** A feed item with every required member; `over` replaces any of them. */
export function feedItem(id: string, over: Partial<FeedItem> = {}): FeedItem {
  return {
    id,
    title: `Title ${id}`,
    link: `https://example.test/${id}`,
    pubDate: "2026-01-01T00:00:00Z",
    content: "",
    contentSnippet: `Snippet ${id}`,
    source: "Pitchfork",
    sourceCategory: "music",
    ...over,
  };
}

/** A successful `fetch_feeds` answer: `items` of `total`, starting at `offset`. */
export function feedReply(category: string, items: FeedItem[], { offset = 0, limit = 20, total = items.length } = {}) {
  return {
    success: true,
    data: {
      category,
      items,
      sources: [...new Set(items.map((i) => i.source))],
      fetchedAt: "2026-12-17T10:00:00.000Z",
      stats: { totalItems: total, totalGroups: total, sources: 1 },
      pagination: { offset, limit, hasMore: offset + items.length < total, total },
      pendingCount: 0,
    },
    error: null,
  };
}
