import { act, render, screen } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { NavigationState } from "@/features/navigation/types";
import { TooltipProvider } from "@/components/ui/tooltip";
import { StickyHeader, type StickyHeaderProps } from "./components/sticky-header";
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
    [
      "a board is shown",
      { ...base, navigation: { view: "collection", collectionId: "music" } as NavigationState },
      null,
    ],
  ])("when %s it moves to %s", (_name, inputs, target) => {
    expect(hiddenCategoryRedirect(inputs)).toBe(target);
  });
});

describe("compact header", () => {
  // Stands in for the browser's observer: `report` says whether the
  // sentinel still touches the scroller's visible part.
  const observers: { root: Element | null; targets: Element[]; report(intersecting: boolean): void }[] = [];
  class FakeObserver {
    targets: Element[] = [];
    root: Element | null;
    constructor(
      private callback: IntersectionObserverCallback,
      options: IntersectionObserverInit = {},
    ) {
      this.root = (options.root as Element | null) ?? null;
      observers.push(this);
    }
    observe(target: Element) {
      this.targets.push(target);
    }
    disconnect() {
      this.targets = [];
    }
    report(intersecting: boolean) {
      const entries = this.targets.map((target) => ({ target, isIntersecting: intersecting }));
      act(() => this.callback(entries as IntersectionObserverEntry[], this as unknown as IntersectionObserver));
    }
  }
  beforeEach(() => {
    observers.length = 0;
    vi.stubGlobal("IntersectionObserver", FakeObserver);
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });
  const scrollPast = (past: boolean) => observers.forEach((o) => o.targets.length && o.report(!past));

  function Harness(props: Omit<StickyHeaderProps, "scrollRef">) {
    const ref = useRef<HTMLDivElement>(null);
    return (
      <TooltipProvider>
        <div data-testid="scroller" ref={ref}>
          <StickyHeader {...props} scrollRef={ref} />
        </div>
      </TooltipProvider>
    );
  }

  it("follows a sentinel as tall as the threshold at the top of the scroller, reading no layout as it scrolls", () => {
    render(<Harness title="Music" />);
    const bar = screen.getByTestId("sticky-header");
    const scroller = screen.getByTestId("scroller");
    const sentinel = screen.getByTestId("scroll-sentinel");
    expect(bar).toHaveAttribute("data-shown", "false");
    expect(scroller.firstElementChild).toBe(sentinel);
    expect(sentinel).toHaveStyle({ height: "64px", marginBottom: "-64px" });
    const watching = observers.filter((o) => o.targets.length > 0);
    expect(watching.map((o) => [o.root, o.targets])).toEqual([[scroller, [sentinel]]]);

    const reads = [
      vi.spyOn(scroller, "scrollTop", "get"),
      vi.spyOn(Element.prototype, "getBoundingClientRect"),
      vi.spyOn(HTMLElement.prototype, "offsetTop", "get"),
    ];
    scrollPast(true);
    act(() => scroller.dispatchEvent(new Event("scroll")));
    expect(bar).toHaveAttribute("data-shown", "true");
    scrollPast(false);
    expect(bar).toHaveAttribute("data-shown", "false");
    expect(bar).toHaveAttribute("inert");
    expect(reads.map((r) => r.mock.calls.length)).toEqual([0, 0, 0]);
  });

  it("renders nothing without a title", () => {
    render(<Harness title="" onRefresh={() => {}} />);
    expect(screen.queryByTestId("sticky-header")).toBeNull();
  });

  it.each([
    [
      "a category",
      { onRefresh: () => {}, viewMode: "magazine" as const, onViewChange: () => {} },
      ["Options", "Refresh"],
    ],
    ["a board", { viewMode: "magazine" as const, onViewChange: () => {} }, ["Options"]],
    ["no view menu props", { onRefresh: () => {} }, ["Refresh"]],
  ])("on %s shows %j", (_name, props, buttons) => {
    render(<Harness title="Music" {...props} />);
    scrollPast(true);
    expect(screen.getAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual(buttons);
  });

  it("disables the refresh button and spins its icon as asked", () => {
    render(<Harness title="Music" onRefresh={() => {}} disabled isRefreshing />);
    scrollPast(true);
    const refresh = screen.getByRole("button", { name: "Refresh" });
    expect(refresh).toBeDisabled();
    expect(refresh.querySelector("svg")).toHaveClass("animate-spin");
  });
});
