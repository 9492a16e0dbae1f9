// Pure rules of the feed list: identity merging, which items are shown, and
// the key under which a source filter invalidates the cache.
import type { FeedData, FeedItem } from "@/lib/bridge/types";
import { categorySourceNames } from "@/features/categories/categories";
import type { SourceFilterState } from "@/lib/storage/records";

/** `existing` followed by every incoming item whose id is new; the first occurrence wins. */
export function mergeItemsById(existing: FeedItem[], incoming: FeedItem[]): FeedItem[] {
  const seen = new Set(existing.map((i) => i.id));
  const out = existing.slice();
  for (const item of incoming) {
    if (seen.has(item.id)) continue;
    seen.add(item.id);
    out.push(item);
  }
  return out;
}

export function dedupeById(list: FeedItem[]): FeedItem[] {
  return mergeItemsById([], list);
}

const BILLBOARD_CATEGORIES = new Set([
  "music",
  "music news",
  "chart beat",
  "charts",
  "hot 100",
  "billboard 200",
  "latin",
]);

/** Billboard's feed mixes business and lifestyle news in; only its music categories are shown. */
export function passesBillboardRule(item: FeedItem): boolean {
  if (item.source !== "Billboard") return true;
  return (item.categories ?? []).some((c) => {
    const lower = c.toLowerCase();
    return BILLBOARD_CATEGORIES.has(lower) || lower.startsWith("genre ");
  });
}

export interface ShownItemRules {
  isSourceMuted(name: string): boolean;
  matchesMutedPhrase(title: string, snippet: string): boolean;
}

export function filterShownItems(
  rawItems: FeedItem[],
  filter: SourceFilterState,
  { isSourceMuted, matchesMutedPhrase }: ShownItemRules,
): FeedItem[] {
  if (filter.mode === "none") return [];
  return rawItems.filter(
    (item) =>
      !isSourceMuted(item.source) && !matchesMutedPhrase(item.title, item.contentSnippet) && passesBillboardRule(item),
  );
}

/** What `filterShownItems` gave for `raw` under `filter` and `rules`. */
export interface ShownItems {
  raw: FeedItem[];
  filter: SourceFilterState;
  rules: ShownItemRules;
  shown: FeedItem[];
}

/**
 * `filterShownItems` of `raw`, working out only the items appended since
 * `previous` when `raw` extends its list under the same filter and rules: a
 * new page costs that page, not the whole list.
 */
export function extendShownItems(
  previous: ShownItems | null,
  raw: FeedItem[],
  filter: SourceFilterState,
  rules: ShownItemRules,
): ShownItems {
  const extendsPrevious =
    previous !== null &&
    previous.filter === filter &&
    previous.rules.isSourceMuted === rules.isSourceMuted &&
    previous.rules.matchesMutedPhrase === rules.matchesMutedPhrase &&
    raw.length >= previous.raw.length &&
    previous.raw.every((item, i) => item === raw[i]);
  const shown = extendsPrevious
    ? previous.shown.concat(filterShownItems(raw.slice(previous.raw.length), filter, rules))
    : filterShownItems(raw, filter, rules);
  return { raw, filter, rules, shown };
}

export function filterKey(filter: SourceFilterState): string {
  if (filter.mode !== "some") return filter.mode;
  return `some|${[...filter.sources].sort().join("|")}`;
}

/** The `sources` argument of a category fetch: only a non-empty "some" list narrows it. */
export function requestedSources(filter: SourceFilterState): string[] | undefined {
  return filter.mode === "some" && filter.sources.length > 0 ? filter.sources : undefined;
}

/** Which sources a page was asked for, as a comparable key; "" for the whole category. */
export function narrowingKey(sources: string[] | undefined): string {
  return sources && sources.length > 0 ? [...sources].sort().join("|") : "";
}

const RFC3339 = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d+)?(Z|[+-]\d\d:\d\d)$/i;

/**
 * The anchor fixed by a page 0 asked for without one: the time of its
 * answer, as written. The core dates no item later than the moment it first
 * saw it, so nothing on that page is later, and an item dated ahead of the
 * clock cannot push the anchor past the items published after it.
 */
export function answerAnchor(data: Pick<FeedData, "fetchedAt"> | null | undefined): string {
  const at = data?.fetchedAt;
  return at && RFC3339.test(at) && !Number.isNaN(Date.parse(at)) ? at : new Date().toISOString();
}

/**
 * Whether a page 0 came from none of the category's sources it asked for
 * (`requested`, or all of them): the command answers that as an empty
 * success, but it is a failed fetch, not an empty category.
 */
export function noSourceAnswered(category: string, requested: string[] | undefined, data: FeedData): boolean {
  const known = categorySourceNames(category);
  return data.sources.length === 0 && (requested ?? known).some((name) => known.includes(name));
}
