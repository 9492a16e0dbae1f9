// What the rest of the application uses of the feed.
export { CategoryFeedView } from "./components/category-feed-view";
export { CustomFeedView } from "./components/custom-feed-view";
export { useCustomFeedItems } from "./hooks/use-custom-feed-items";
export { useFeedPages } from "./hooks/use-feed-pages";
