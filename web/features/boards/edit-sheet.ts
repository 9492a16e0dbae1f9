// Loaded apart from the page's first scripts: the sheet mounts only when opened.
export { EditSheet } from "./components/edit-sheet";
