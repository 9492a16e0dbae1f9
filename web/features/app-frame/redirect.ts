import type { NavigationState } from "@/features/navigation/types";

export interface RedirectInputs {
  hiddenLoaded: boolean;
  navigationLoaded: boolean;
  navigation: NavigationState;
  isHidden(id: string): boolean;
  visibleCategories: readonly string[];
}

/**
 * The category to move to when the shown category is hidden: the first
 * visible one in the user's order. Null while either store loads, outside a
 * category view, and when every category is hidden.
 */
export function hiddenCategoryRedirect(input: RedirectInputs): string | null {
  const { hiddenLoaded, navigationLoaded, navigation, isHidden, visibleCategories } = input;
  if (!hiddenLoaded || !navigationLoaded || navigation.view !== "category") return null;
  if (!isHidden(navigation.categoryId) || visibleCategories.length === 0) return null;
  return visibleCategories[0];
}
