// The feed loaders without the views, for pages that load the views apart.
export { useCustomFeedItems } from "./hooks/use-custom-feed-items";
export { useFeedPages } from "./hooks/use-feed-pages";
