// What other features use of the cards: the cards and rows themselves, the
// thumbnail and title, the Open Graph hook, the board menu and the new-board dialog.
export { useOgMetadata } from "./hooks/use-og";
export { BoardMenu } from "./components/actions";
export { CardTitle } from "./components/card-title";
export { CreateBoardDialog } from "./components/create-board-dialog";
export { ItemCard } from "./components/item-card";
export { SimilarItemRow } from "./components/similar-item-row";
export { ThumbnailBox, useThumbnail } from "./components/thumbnail";
export { TitleOnlyRow } from "./components/title-only-row";
