export { AddFeedDialog } from "./components/add-feed-dialog";
