"use client";
// The user's hidden categories and category order: in the synced preferences
// while the user syncs, otherwise in browser local storage.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { STORAGE_KEYS, localStorageAdapter } from "@/lib/storage/keys";
import type { UserPreferences } from "@/lib/storage/records";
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

export function HiddenCategoriesProvider({ children }: { children: ReactNode }) {
  const { storage, isReady, isCloud, revalidationKey } = useSyncContext();
  const [hiddenCategories, setHidden] = useState<CategoryId[]>([]);
  const [categoryOrder, setOrder] = useState<CategoryId[]>([...CATEGORIES]);
  const [isLoaded, setLoaded] = useState(false);
  // Saves run one after another, so a quick second change never lands first.
  const saving = useRef<Promise<void>>(Promise.resolve());

  useEffect(() => {
    if (!isReady) return;
    let live = true;
    (async () => {
      try {
        if (isCloud) {
          const prefs = await storage.get<UserPreferences>(STORAGE_KEYS.USER_PREFERENCES);
          if (!live || !prefs) return;
          if (prefs.hiddenCategories !== undefined) setHidden(knownIds(prefs.hiddenCategories));
          if (prefs.categoryOrder !== undefined) setOrder(completeOrder(knownIds(prefs.categoryOrder)));
        } else {
          const hidden = window.localStorage.getItem(HIDDEN_KEY);
          if (hidden !== null) {
            const parsed = JSON.parse(hidden) as { categories?: unknown };
            if (live) setHidden(knownIds(parsed.categories));
          }
          const order = window.localStorage.getItem(ORDER_KEY);
          if (order !== null && live) setOrder(completeOrder(knownIds(JSON.parse(order))));
        }
      } catch (error) {
        console.warn("Failed to load category preferences:", error);
      } finally {
        if (live) setLoaded(true);
      }
    })();
    return () => {
      live = false;
    };
  }, [storage, isReady, isCloud, revalidationKey]);

  const save = useCallback(
    (hidden: CategoryId[], order: CategoryId[]) => {
      saving.current = saving.current.then(async () => {
        try {
          if (isCloud) {
            const prefs = (await storage.get<UserPreferences>(STORAGE_KEYS.USER_PREFERENCES)) ?? {};
            await storage.set(STORAGE_KEYS.USER_PREFERENCES, { ...prefs, hiddenCategories: hidden, categoryOrder: order });
          } else {
            await localStorageAdapter.set(HIDDEN_KEY, { categories: hidden });
            await localStorageAdapter.set(ORDER_KEY, order);
          }
        } catch (error) {
          console.warn("Failed to save category preferences:", error);
        }
      });
    },
    [storage, isCloud],
  );

  // The latest state, so operations called twice in one tick build on each other.
  const current = useRef({ hiddenCategories, categoryOrder });
  current.current = { hiddenCategories, categoryOrder };

  const setHiddenAndSave = useCallback(
    (hidden: CategoryId[]) => {
      current.current = { ...current.current, hiddenCategories: hidden };
      setHidden(hidden);
      save(hidden, current.current.categoryOrder);
    },
    [save],
  );

  const value = useMemo<HiddenCategoriesValue>(() => {
    const isHidden = (id: string) => hiddenCategories.includes(id as CategoryId);
    const hideCategory = (id: CategoryId) => {
      if (!current.current.hiddenCategories.includes(id)) setHiddenAndSave([...current.current.hiddenCategories, id]);
    };
    const showCategory = (id: CategoryId) => {
      if (current.current.hiddenCategories.includes(id))
        setHiddenAndSave(current.current.hiddenCategories.filter((c) => c !== id));
    };
    return {
      hiddenCategories,
      visibleCategories: getVisibleCategories(categoryOrder, hiddenCategories),
      hideCategory,
      showCategory,
      toggleCategory: (id) => (current.current.hiddenCategories.includes(id) ? showCategory(id) : hideCategory(id)),
      isHidden,
      reorderCategories: (order) => {
        const full = completeOrder(order);
        current.current = { ...current.current, categoryOrder: full };
        setOrder(full);
        // The order is stored as given: the visible ids the sidebar passed.
        save(current.current.hiddenCategories, order);
      },
      isLoaded,
    };
  }, [hiddenCategories, categoryOrder, isLoaded, save, setHiddenAndSave]);

  return <HiddenCategoriesContext.Provider value={value}>{children}</HiddenCategoriesContext.Provider>;
}

export function useHiddenCategories(): HiddenCategoriesValue {
  const value = useContext(HiddenCategoriesContext);
  if (!value) throw new Error("useHiddenCategories must be used within a HiddenCategoriesProvider");
  return value;
}
