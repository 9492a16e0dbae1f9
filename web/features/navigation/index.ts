export { Sidebar } from "./components/sidebar";
export { useNavigation, useShortcuts, useSidebarLayout, useSidebarPeek, useViewPreference } from "./view-state";
