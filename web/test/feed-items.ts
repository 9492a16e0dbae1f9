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
