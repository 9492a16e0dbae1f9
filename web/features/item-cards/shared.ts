// The Open Graph hook and the board menu, for features that show items outside the cards.
export { useOgMetadata } from "./hooks/use-og";
export { BoardMenu } from "./components/actions";
