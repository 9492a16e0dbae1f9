// Dates on cards. Feed and synced dates can be missing or malformed; such a
// date shows no time instead of throwing during render.
import { formatDistanceToNow } from "date-fns";

function parse(value: string | null | undefined): Date | null {
  if (!value) return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** "about 2 hours ago", "in 5 minutes"; empty for an invalid date. */
export function relativeTime(pubDate: string | null | undefined): string {
  const date = parse(pubDate);
  return date ? formatDistanceToNow(date, { addSuffix: true }) : "";
}

const MINUTE = 60_000;
const HOUR = 3_600_000;
const DAY = 86_400_000;

/** The title row's short age: 59m, 1h, 23h, 1d, 29d, 1mo; a future date reads as 0m. */
export function compactAge(pubDate: string | null | undefined, now = Date.now()): string {
  const date = parse(pubDate);
  if (!date) return "";
  const elapsed = Math.max(0, now - date.getTime());
  const days = Math.floor(elapsed / DAY);
  if (days < 1) {
    const hours = Math.floor(elapsed / HOUR);
    return hours < 1 ? `${Math.floor(elapsed / MINUTE)}m` : `${hours}h`;
  }
  return days < 30 ? `${days}d` : `${Math.floor(days / 30)}mo`;
}

/** The feed header's "Last updated" age. */
export function updatedAge(fetchedAt: string | null | undefined, now = Date.now()): string {
  const date = parse(fetchedAt);
  if (!date) return "";
  const s = Math.floor(Math.max(0, now - date.getTime()) / 1000);
  const m = Math.floor(s / 60);
  const h = Math.floor(m / 60);
  const d = Math.floor(h / 24);
  if (s < 60) return "just now";
  if (m < 60) return `${m}m ago`;
  if (h < 24) return `${h}h ago`;
  return `${d}d ago`;
}

export function plural(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? "" : "s"}`;
}
