// The item cards other features render.
export { ItemCard } from "./components/item-card";
export { SimilarItemRow } from "./components/similar-item-row";
export { TitleOnlyRow } from "./components/title-only-row";
