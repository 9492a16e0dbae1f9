// The page's one way to the native core: shell detection, link opening, the
// command wrappers and event subscriptions. Nothing here queues, retries or
// caches; callers that need an order await each call.
import { isDesktopShell, pageApi } from "./globals";
import { errorText, invoke, listen } from "./invoke";
import type { CustomFeed } from "@/lib/storage/records";
import type { DbRow, DbTable, FeedResponse, FeedSource, SyncReport, SyncStatus } from "./types";

export { isDesktopShell, invoke, listen, errorText };

/** Opens a link in the user's browser; never rejects. */
export async function openUrl(url: string): Promise<void> {
  if (isDesktopShell()) {
    try {
      const { openWithShell } = await import("./opener");
      await openWithShell(url);
      return;
    } catch (error) {
      console.error("Failed to open URL via desktop shell:", error);
    }
  }
  window.open(url, "_blank", "noopener,noreferrer");
}

/** The program's version as the shell reports it; rejects outside the shell. */
export async function getAppVersion(): Promise<string> {
  return pageApi().app.getVersion();
}

export function fetchFeedsNative(
  category: string,
  limit?: number,
  offset?: number,
  sources?: string[],
  anchorTime?: string,
): Promise<FeedResponse> {
  return invoke("fetch_feeds", { category, limit, offset, sources, anchorTime });
}

export function fetchCustomFeedNative(feed: FeedSource | CustomFeed): Promise<FeedResponse> {
  return invoke("fetch_custom_feed", { feed });
}

/**
 * Reads rows of one table. Never rejects: a failure is logged and answers
 * null, so without a key an empty list means "no rows" and null "read failed".
 */
export async function dbGet(table: DbTable, userId: string, key?: string): Promise<DbRow[] | DbRow | null> {
  try {
    return await invoke("db_get", { table, key, userId });
  } catch (error) {
    console.error("db_get error:", error);
    return null;
  }
}

export async function dbSet(table: DbTable, data: DbRow, userId: string): Promise<void> {
  await invoke("db_set", { table, data, userId });
}

/** Soft-deletes one row; the mute lists use it to end a mute. */
export async function dbDelete(table: DbTable, key: string, userId: string): Promise<void> {
  await invoke("db_delete", { table, key, userId });
}

export function syncNow(userId: string, token: string): Promise<SyncReport> {
  return invoke("sync_now", { userId, token });
}

/** The status of the changes that a sync of this user pushes. */
export function getSyncStatus(userId: string): Promise<SyncStatus> {
  return invoke("get_sync_status", { userId });
}

export function migrateLocalUser(userId: string): Promise<number> {
  return invoke("migrate_local_user", { userId });
}

export function cleanupMigratedLocalUser(): Promise<number> {
  return invoke("cleanup_migrated_local_user", {});
}

/** Moves the user's records back to "local-user", fetching the cloud copy first. */
export function migrateCloudToLocalUser(userId: string, accessToken: string): Promise<number> {
  return invoke("migrate_cloud_to_local_user", { userId, accessToken });
}

export async function getSyncEnabledNative(): Promise<boolean> {
  return (await invoke("get_sync_enabled", {})) === true;
}

export async function setSyncEnabledNative(enabled: boolean): Promise<void> {
  await invoke("set_sync_enabled", { enabled });
}
