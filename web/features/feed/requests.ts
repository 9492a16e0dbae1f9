import { fetchCustomFeedNative, fetchFeedsNative, isDesktopShell } from "@/lib/bridge/native-bridge";
import type { FeedResponse } from "@/lib/bridge/types";
import type { CustomFeed } from "@/lib/storage/records";

const NO_SHELL: FeedResponse = { success: false, data: null, error: "Feeds are available in the desktop program" };

export async function requestCategoryFeed(
  category: string,
  limit = 20,
  offset = 0,
  sources?: string[],
  anchorTime?: string,
): Promise<FeedResponse> {
  if (!isDesktopShell()) return NO_SHELL;
  return fetchFeedsNative(category, limit, offset, sources, anchorTime);
}

export async function requestCustomFeed(feed: CustomFeed): Promise<FeedResponse> {
  if (!isDesktopShell()) return NO_SHELL;
  return fetchCustomFeedNative(feed);
}
