// What the application page shows once the splash is gone. Loaded apart from
// the page's first scripts, while the splash is up, so that the page's hooks
// (and with them the start-up preload) run sooner.
export { Tooltip, TooltipProvider } from "@/components/ui/tooltip";
export { BoardView } from "@/features/boards";
export { EditSheet } from "@/features/boards/edit-sheet";
export { CategoryFeedView, CustomFeedView } from "@/features/feed";
export { CreateBoardDialog } from "@/features/item-cards/shared";
export { Sidebar } from "@/features/navigation";
export { AddFeedDialog } from "@/features/records";
export { UpdateBanner } from "@/features/update";
export { StickyHeader } from "./sticky-header";
