import { HiddenCategoriesProvider } from "@/features/categories/hidden-categories";
import { AppFrame } from "@/features/app-frame/components/app-frame";
import { FeedCacheProvider } from "@/features/feed/feed-cache";
import { SyncProvider } from "@/features/sync/sync-context";

/** The application page with the providers its layout and page give it. */
export function appPage() {
  return (
    <SyncProvider>
      <HiddenCategoriesProvider>
        <FeedCacheProvider>
          <AppFrame />
        </FeedCacheProvider>
      </HiddenCategoriesProvider>
    </SyncProvider>
  );
}
