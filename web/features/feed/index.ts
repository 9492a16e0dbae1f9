export { CategoryFeedView } from "./components/category-feed-view";
export { CustomFeedView } from "./components/custom-feed-view";
export { RefreshButton } from "./components/feed-view-parts";
export { ViewMenu, type SourceMenuProps } from "./components/view-menu";
export { useCustomFeedItems, useFeedPages } from "./loaders";
