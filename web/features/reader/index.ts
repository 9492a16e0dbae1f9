export { ReaderSheet } from "./components/reader-sheet";
