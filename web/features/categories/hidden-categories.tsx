"use client";
// The user's hidden categories and category order: in the synced preferences
// while the user syncs, otherwise in browser local storage.
import { createContext, useCallback, useContext, useMemo, type ReactNode } from "react";
import { STORAGE_KEYS, localStorageAdapter, type StorageAdapter } from "@/lib/storage/keys";
import type { UserPreferences } from "@/lib/storage/records";
import { readKey, useStoredValue, type LoadResult } from "@/lib/storage/use-stored-value";
import { useSyncContext } from "@/features/sync/sync-context";
import { CATEGORIES, completeOrder, getVisibleCategories, isCategory, type CategoryId } from "./categories";

export { useStorage } from "@/features/sync/sync-context";

const HIDDEN_KEY = "hidden-categories";
const ORDER_KEY = "category-order";

export interface HiddenCategoriesValue {
  hiddenCategories: CategoryId[];
  visibleCategories: CategoryId[];
  hideCategory(id: CategoryId): void;
  showCategory(id: CategoryId): void;
  toggleCategory(id: CategoryId): void;
  isHidden(id: string): boolean;
  reorderCategories(order: CategoryId[]): void;
  isLoaded: boolean;
}

const HiddenCategoriesContext = createContext<HiddenCategoriesValue | null>(null);

function knownIds(list: unknown): CategoryId[] {
  if (!Array.isArray(list)) throw new Error("category list is not a list");
  return list.filter(isCategory);
}

interface CategoryPrefs {
  hiddenCategories: CategoryId[];
  categoryOrder: CategoryId[];
}

const DEFAULT_PREFS: CategoryPrefs = { hiddenCategories: [], categoryOrder: [...CATEGORIES] };

/** One stored part, or the default when it is missing or does not parse. */
function part<T>(read: () => T | undefined, fallback: T): T {
  try {
    return read() ?? fallback;
  } catch (error) {
    console.warn("Failed to load category preferences:", error);
    return fallback;
  }
}

async function loadPrefs(storage: StorageAdapter, isCloud: boolean): Promise<LoadResult<CategoryPrefs>> {
  if (isCloud) {
    const answer = await readKey<UserPreferences>(storage, STORAGE_KEYS.USER_PREFERENCES, true);
    if (!answer.ok) return { ok: false, error: new Error("the synced preferences could not be read") };
    const prefs = answer.value ?? {};
    return {
      ok: true,
      value: {
        hiddenCategories: part(() => (prefs.hiddenCategories === undefined ? undefined : knownIds(prefs.hiddenCategories)), []),
        categoryOrder: part(
          () => (prefs.categoryOrder === undefined ? undefined : completeOrder(knownIds(prefs.categoryOrder))),
          [...CATEGORIES],
        ),
      },
    };
  }
  // Text that does not parse is warned about and read as the default.
  const hidden = window.localStorage.getItem(HIDDEN_KEY);
  const order = window.localStorage.getItem(ORDER_KEY);
  return {
    ok: true,
    value: {
      hiddenCategories: part(() => (hidden === null ? undefined : knownIds((JSON.parse(hidden) as { categories?: unknown }).categories)), []),
      categoryOrder: part(() => (order === null ? undefined : completeOrder(knownIds(JSON.parse(order)))), [...CATEGORIES]),
    },
  };
}

async function writePrefs(storage: StorageAdapter, isCloud: boolean, hidden: CategoryId[], order: CategoryId[]) {
  if (isCloud) {
    // Read-modify-write: a failed read must not become a write that drops the other preferences.
    const answer = await readKey<UserPreferences>(storage, STORAGE_KEYS.USER_PREFERENCES, true);
    if (!answer.ok) return false;
    return storage.set(STORAGE_KEYS.USER_PREFERENCES, { ...(answer.value ?? {}), hiddenCategories: hidden, categoryOrder: order });
  }
  await localStorageAdapter.set(HIDDEN_KEY, { categories: hidden });
  return localStorageAdapter.set(ORDER_KEY, order);
}

export function HiddenCategoriesProvider({ children }: { children: ReactNode }) {
  const { storage, isReady, isCloud, revalidationKey } = useSyncContext();
  const stored = useStoredValue<CategoryPrefs>({
    storage,
    scope: isCloud ? "cloud" : "local",
    enabled: isReady,
    reloadKey: revalidationKey,
    initial: DEFAULT_PREFS,
    load: (s) => loadPrefs(s, isCloud),
    onLoadError: (error) => console.warn("Failed to load category preferences:", error),
  });
  const { save, current } = stored;
  const { hiddenCategories, categoryOrder } = stored.value;
  const isLoaded = stored.loadEnded;

  // The order is stored as given: the visible ids the sidebar passed.
  const change = useCallback(
    (next: CategoryPrefs, storedOrder: CategoryId[] = next.categoryOrder) =>
      void save(next, (s) => writePrefs(s, isCloud, next.hiddenCategories, storedOrder)).then((ok) => {
        if (!ok) console.warn("Failed to save category preferences");
      }),
    [save, isCloud],
  );

  const value = useMemo<HiddenCategoriesValue>(() => {
    const isHidden = (id: string) => hiddenCategories.includes(id as CategoryId);
    const hideCategory = (id: CategoryId) => {
      const prefs = current();
      if (!prefs.hiddenCategories.includes(id)) change({ ...prefs, hiddenCategories: [...prefs.hiddenCategories, id] });
    };
    const showCategory = (id: CategoryId) => {
      const prefs = current();
      if (prefs.hiddenCategories.includes(id)) change({ ...prefs, hiddenCategories: prefs.hiddenCategories.filter((c) => c !== id) });
    };
    return {
      hiddenCategories,
      visibleCategories: getVisibleCategories(categoryOrder, hiddenCategories),
      hideCategory,
      showCategory,
      toggleCategory: (id) => (current().hiddenCategories.includes(id) ? showCategory(id) : hideCategory(id)),
      isHidden,
      reorderCategories: (order) => change({ ...current(), categoryOrder: completeOrder(order) }, order),
      isLoaded,
    };
  }, [hiddenCategories, categoryOrder, isLoaded, current, change]);

  return <HiddenCategoriesContext.Provider value={value}>{children}</HiddenCategoriesContext.Provider>;
}

export function useHiddenCategories(): HiddenCategoriesValue {
  const value = useContext(HiddenCategoriesContext);
  if (!value) throw new Error("useHiddenCategories must be used within a HiddenCategoriesProvider");
  return value;
}
