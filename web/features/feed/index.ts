export { CategoryFeedView } from "./components/category-feed-view";
export { CustomFeedView } from "./components/custom-feed-view";
export { ViewMenu } from "./components/view-menu";
export { useCustomFeedItems, useFeedPages } from "./loaders";
