export type NavigationState =
  | { view: "category"; categoryId: string }
  | { view: "collection"; collectionId: string }
  | { view: "custom-feed"; customFeedId: string };

export interface SidebarLayout {
  pinned: boolean;
  widthPx: number;
}

export type ViewMode = "magazine" | "titleOnly";

export const DEFAULT_NAVIGATION: NavigationState = { view: "category", categoryId: "music" };
export const SIDEBAR_MIN_WIDTH = 240;
export const SIDEBAR_MAX_WIDTH = 420;
export const DEFAULT_SIDEBAR_LAYOUT: SidebarLayout = { pinned: true, widthPx: 256 };

export function clampWidth(px: number): number {
  return Math.min(SIDEBAR_MAX_WIDTH, Math.max(SIDEBAR_MIN_WIDTH, px));
}

/** The current category: the navigation's category id, or "music" outside a category. */
export function currentCategory(navigation: NavigationState): string {
  return navigation.view === "category" && navigation.categoryId ? navigation.categoryId : "music";
}
