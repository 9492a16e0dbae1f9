export { BoardView } from "./components/board-view";
export { EditSheet } from "./components/edit-sheet";
