import { AppFrame } from "@/features/app-frame/components/app-frame";
import { FeedCacheProvider } from "@/features/feed/feed-cache";

export default function AppPage() {
  return (
    <FeedCacheProvider>
      <AppFrame />
    </FeedCacheProvider>
  );
}
