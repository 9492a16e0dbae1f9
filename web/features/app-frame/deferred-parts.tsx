// Parts of the application page loaded apart from its first scripts: the
// page itself while the splash is up, the reader during the splash's fade.
import { memo, type ComponentProps, type ComponentType, type JSXElementConstructor } from "react";
import { deferredModule, useDeferredModule, type DeferredModule } from "@/lib/deferred-module";
import type * as PageParts from "./components/page-parts";
import type * as Reader from "@/features/reader";

export const pagePartsModule = deferredModule(() => import("./components/page-parts"));
export const readerModule = deferredModule(() => import("@/features/reader"));

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Props<C> = C extends JSXElementConstructor<any> ? ComponentProps<C> : never;

/**
 * Stands for a component of `module`; renders nothing until the module has
 * loaded. Memoised: the frame re-renders as pages of items arrive, and a
 * part whose props did not change is left alone.
 */
function part<M, K extends keyof M & string>(module: DeferredModule<M>, name: K): ComponentType<Props<M[K]>> {
  function Part(props: object) {
    const Loaded = useDeferredModule(module, true)?.[name] as ComponentType<object> | undefined;
    return Loaded ? <Loaded {...props} /> : null;
  }
  Part.displayName = name;
  return memo(Part) as unknown as ComponentType<Props<M[K]>>;
}

const page = <K extends keyof typeof PageParts & string>(name: K) => part(pagePartsModule, name);

export const AddFeedDialog = page("AddFeedDialog");
export const BoardView = page("BoardView");
export const CategoryFeedView = page("CategoryFeedView");
export const CreateBoardDialog = page("CreateBoardDialog");
export const CustomFeedView = page("CustomFeedView");
export const EditSheet = page("EditSheet");
export const Sidebar = page("Sidebar");
export const StickyHeader = page("StickyHeader");
export const Tooltip = page("Tooltip");
export const TooltipProvider = page("TooltipProvider");
export const UpdateBanner = page("UpdateBanner");
export const ReaderSheet = part<typeof Reader, "ReaderSheet">(readerModule, "ReaderSheet");
