// The view-state hooks without the sidebar, for pages that load it apart.
export { useNavigation } from "./hooks/use-navigation";
export { useShortcuts } from "./hooks/use-shortcuts";
export { useSidebarLayout } from "./hooks/use-sidebar-layout";
export { useSidebarPeek } from "./hooks/use-sidebar-peek";
export { useViewPreference } from "./hooks/use-view-preference";
