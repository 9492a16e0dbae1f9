import { act, render, screen } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { NavigationState } from "@/features/navigation/types";
import { TooltipProvider } from "@/components/ui/tooltip";
import { StickyHeader, type StickyHeaderProps } from "./components/sticky-header";
import { isScrolledPast } from "./hooks/use-scrolled-past";
import { hiddenCategoryRedirect } from "./redirect";

describe("hidden-category redirect", () => {
  const music: NavigationState = { view: "category", categoryId: "music" };
  const base = {
    hiddenLoaded: true,
    navigationLoaded: true,
    navigation: music,
    isHidden: (id: string) => id === "music",
    visibleCategories: ["games", "tv"],
  };
  it.each([
    ["the shown category is hidden", base, "games"],
    ["the shown category is visible", { ...base, isHidden: () => false }, null],
    ["every category is hidden", { ...base, visibleCategories: [] }, null],
    ["hidden categories still load", { ...base, hiddenLoaded: false }, null],
    ["the navigation still loads", { ...base, navigationLoaded: false }, null],
    ["a board is shown", { ...base, navigation: { view: "collection", collectionId: "music" } as NavigationState }, null],
  ])("when %s it moves to %s", (_name, inputs, target) => {
    expect(hiddenCategoryRedirect(inputs)).toBe(target);
  });
});

describe("compact header", () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    [0, false],
    [64, false],
    [65, true],
  ])("scrolled %i px past a 64 px threshold shows: %s", (top, shown) => {
    expect(isScrolledPast(top, 64)).toBe(shown);
  });

  function Harness(props: Omit<StickyHeaderProps, "scrollRef"> & { initialTop?: number }) {
    const ref = useRef<HTMLDivElement>(null);
    return (
      <TooltipProvider>
        <div
          data-testid="scroller"
          ref={(el) => {
            if (el && props.initialTop !== undefined) el.scrollTop = props.initialTop;
            ref.current = el;
          }}
        >
          <StickyHeader {...props} scrollRef={ref} />
        </div>
      </TooltipProvider>
    );
  }

  it("checks at mount and at most once per animation frame while scrolling", () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((cb) => frames.push(cb));
    render(<Harness title="Music" initialTop={100} />);
    const bar = screen.getByTestId("sticky-header");
    expect(bar).toHaveAttribute("data-shown", "true");

    const scroller = screen.getByTestId("scroller");
    scroller.scrollTop = 10;
    act(() => {
      scroller.dispatchEvent(new Event("scroll"));
      scroller.dispatchEvent(new Event("scroll"));
      scroller.dispatchEvent(new Event("scroll"));
    });
    expect(frames).toHaveLength(1);
    expect(bar).toHaveAttribute("data-shown", "true");
    act(() => frames.shift()!(0));
    expect(bar).toHaveAttribute("data-shown", "false");
    expect(bar).toHaveAttribute("inert");
  });

  it("renders nothing without a title", () => {
    render(<Harness title="" onRefresh={() => {}} />);
    expect(screen.queryByTestId("sticky-header")).toBeNull();
  });

  it.each([
    ["a category", { onRefresh: () => {}, viewMode: "magazine" as const, onViewChange: () => {} }, ["Options", "Refresh"]],
    ["a board", { viewMode: "magazine" as const, onViewChange: () => {} }, ["Options"]],
    ["no view menu props", { onRefresh: () => {} }, ["Refresh"]],
  ])("on %s shows %j", (_name, props, buttons) => {
    render(<Harness title="Music" initialTop={200} {...props} />);
    expect(screen.getAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual(buttons);
  });

  it("disables the refresh button and spins its icon as asked", () => {
    render(<Harness title="Music" initialTop={200} onRefresh={() => {}} disabled isRefreshing />);
    const refresh = screen.getByRole("button", { name: "Refresh" });
    expect(refresh).toBeDisabled();
    expect(refresh.querySelector("svg")).toHaveClass("animate-spin");
  });
});
