// Parts of the application page loaded apart from its first scripts: the
// page itself while the splash is up, and what mounts only when opened.
import type { ComponentProps, ComponentType } from "react";
import { deferredModule } from "@/lib/deferred-module";
import type * as PageParts from "./components/page-parts";

export const pagePartsModule = deferredModule(() => import("./components/page-parts"));
export const readerModule = deferredModule(() => import("@/features/reader"));
export const editSheetModule = deferredModule(() => import("@/features/boards/edit-sheet"));
export const addFeedDialogModule = deferredModule(() => import("@/features/records"));

type PartName = keyof typeof PageParts;

/** Stands for a page part; renders nothing until the parts have loaded, which the page waits for. */
function part<K extends PartName>(name: K): ComponentType<ComponentProps<(typeof PageParts)[K]>> {
  function Part(props: object) {
    const Loaded = pagePartsModule.loaded()?.[name] as ComponentType<object> | undefined;
    return Loaded ? <Loaded {...props} /> : null;
  }
  Part.displayName = name;
  return Part as ComponentType<ComponentProps<(typeof PageParts)[K]>>;
}

export const Tooltip = part("Tooltip");
export const TooltipProvider = part("TooltipProvider");
export const BoardView = part("BoardView");
export const CategoryFeedView = part("CategoryFeedView");
export const CustomFeedView = part("CustomFeedView");
export const CreateBoardDialog = part("CreateBoardDialog");
export const Sidebar = part("Sidebar");
export const UpdateBanner = part("UpdateBanner");
export const StickyHeader = part("StickyHeader");
