// The sync provider's console lines: UTC time of day to the millisecond, then the tag.
export type SyncLogTag =
  "Revalidation" | "Storage" | "Desktop-Init" | "Desktop-Manual" | "Desktop-Periodic" | "DisableSync";

export function syncLog(tag: SyncLogTag, message: string, ...value: [] | [unknown]): void {
  const time = new Date().toISOString().slice(11, 23);
  console.log(`[${time}] [${tag}] ${message}`, ...value);
}
