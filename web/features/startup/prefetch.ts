// Preloads the first page of "music" into the feed cache while the splash is
// up, whatever view the user left last time.
import type { FeedResponse } from "@/lib/bridge/types";
import type { FeedCache } from "@/features/feed/feed-cache";
import { answerAnchor, noSourceAnswered } from "@/features/feed/items";
import { requestCategoryFeed } from "@/features/feed/requests";

export const PREFETCH_CATEGORY = "music";
export const PREFETCH_ERROR = "Failed to prefetch feeds";

type Request = (category: string, limit: number, offset: number) => Promise<FeedResponse>;

/**
 * Runs the preload and answers its error text (null when none). It always
 * settles: a throwing request leaves the progress at 10 and still completes.
 */
export async function runStartupPrefetch(
  cache: Pick<FeedCache, "getCachedData" | "isStale" | "setCachedData">,
  onProgress: (progress: number) => void,
  request: Request = requestCategoryFeed,
): Promise<string | null> {
  if (cache.getCachedData(PREFETCH_CATEGORY) && !cache.isStale(PREFETCH_CATEGORY)) {
    onProgress(100);
    return null;
  }
  onProgress(10);
  try {
    // The page is asked without an anchor; the one its later pages repeat
    // when the loader takes it over comes from its answer.
    const reply = await request(PREFETCH_CATEGORY, 20, 0);
    onProgress(80);
    // A page no source answered is not kept, so the loader asks again; nor
    // is one that would replace the page the loader stored meanwhile.
    const stored = cache.getCachedData(PREFETCH_CATEGORY) && !cache.isStale(PREFETCH_CATEGORY);
    if (reply.success && reply.data && !stored && !noSourceAnswered(PREFETCH_CATEGORY, undefined, reply.data)) {
      const { items, sources, stats, pagination, fetchedAt } = reply.data;
      cache.setCachedData(PREFETCH_CATEGORY, {
        items,
        sources,
        stats,
        pagination,
        fetchedAt,
        narrowing: "",
        anchorTime: answerAnchor(reply.data),
      });
    }
    onProgress(100);
    return null;
  } catch {
    return PREFETCH_ERROR;
  }
}
