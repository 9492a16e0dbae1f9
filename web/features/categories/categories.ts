// The fixed category vocabulary. The source names must equal the core's
// built-in table character for character: fetch_feeds matches them exactly.
import type { FeedSource } from "@/lib/bridge/types";

export const CATEGORIES = ["music", "tv", "games", "books"] as const;
export type CategoryId = (typeof CATEGORIES)[number];

export const CATEGORY_LABELS: Record<CategoryId, string> = {
  music: "Music",
  tv: "TV Shows",
  games: "Games",
  books: "Books",
};

/** A built-in source as the page knows it; the page never fetches its address. */
export type CategorySource = Omit<FeedSource, "url">;

const source = (category: CategoryId, name: string, extra: Partial<CategorySource> = {}): CategorySource => ({
  name,
  category,
  ...extra,
});

export const CATEGORY_FEEDS: Record<CategoryId, CategorySource[]> = {
  music: [
    source("music", "Pitchfork"),
    source("music", "Stereogum"),
    source("music", "BrooklynVegan"),
    source("music", "Billboard", { imageExtraction: "og-only" }),
    source("music", "Rolling Stone"),
    source("music", "The Quietus"),
    source("music", "The Line of Best Fit"),
    source("music", "Loud And Quiet"),
    source("music", "Gorilla vs. Bear"),
    source("music", "The Wire"),
    source("music", "Fact Magazine"),
    source("music", "musicOMH"),
    source("music", "It's All Indie"),
    source("music", "Far Out Magazine", { categoryFilter: ["Music", "Music News"] }),
  ],
  tv: ["Deadline", "TVLine", "ScreenRant", "The Wrap", "Variety TV"].map((n) => source("tv", n)),
  games: ["Kotaku", "IGN", "PC Gamer", "Polygon", "Rock Paper Shotgun"].map((n) => source("games", n)),
  books: ["Book Riot", "Lit Hub", "Electric Literature", "The Paris Review", "Publishers Weekly", "NPR Books"].map(
    (n) => source("books", n),
  ),
};

export function isCategory(value: unknown): value is CategoryId {
  return typeof value === "string" && (CATEGORIES as readonly string[]).includes(value);
}

/** The names of a category's built-in sources in table order; none for an unknown id. */
export function categorySourceNames(category: string): string[] {
  return isCategory(category) ? CATEGORY_FEEDS[category].map((s) => s.name) : [];
}

/** The categories without the hidden ones, in the given order. */
export function getVisibleCategories<T extends string>(categories: readonly T[], hidden: readonly string[]): T[] {
  return categories.filter((c) => !hidden.includes(c));
}

/** Known ids of `order` in their order, then every category it lacks in default order. */
export function completeOrder(order: readonly unknown[]): CategoryId[] {
  const known = order.filter(isCategory).filter((c, i, all) => all.indexOf(c) === i);
  return [...known, ...CATEGORIES.filter((c) => !known.includes(c))];
}
