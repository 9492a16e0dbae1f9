import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { configure } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { Board, CustomFeed } from "@/lib/storage/records";
import { TooltipProvider } from "@/components/ui/tooltip";
import { HiddenCategoriesProvider } from "@/features/categories/hidden-categories";
import { SyncProvider } from "@/features/sync/sync-context";
import { Sidebar, type SidebarProps } from "./components/sidebar";
import { COLLAPSED_SECTIONS_KEY, parseCollapsedSections } from "./hooks/use-collapsed-sections";

vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 10_000 });

const feed = { id: "f1", name: "Local Radio", url: "http://127.0.0.1/feed", category: "music" } as CustomFeed;

function renderSidebar(overrides: Partial<SidebarProps> = {}) {
  const props: SidebarProps = {
    navigation: { view: "category", categoryId: "music" },
    boards: [],
    customFeeds: [feed],
    boardItemCounts: {},
    onNavigateCategory: vi.fn(),
    onNavigateBoard: vi.fn(),
    onNavigateCustomFeed: vi.fn(),
    onAddFeed: vi.fn(),
    onCreateBoard: vi.fn(),
    onReorderCategories: vi.fn(),
    onReorderBoards: vi.fn(),
    onReorderFeeds: vi.fn(),
    isPinned: true,
    onTogglePinned: vi.fn(),
    widthPx: 256,
    minWidth: 240,
    maxWidth: 420,
    onResizeWidth: vi.fn(),
    ...overrides,
  };
  const view = render(
    <SyncProvider>
      <HiddenCategoriesProvider>
        <TooltipProvider>
          <Sidebar {...props} />
        </TooltipProvider>
      </HiddenCategoriesProvider>
    </SyncProvider>,
  );
  return { ...view, props };
}

const sectionButton = (name: string) => screen.getByRole("button", { name });

describe("sidebar sections", () => {
  it("collapses and opens a section, storing the set at once and reading it back", async () => {
    const first = renderSidebar();
    expect(sectionButton("Categories")).toHaveAttribute("aria-expanded", "true");
    expect(screen.getByRole("button", { name: "Music" })).toBeInTheDocument();

    fireEvent.click(sectionButton("Categories"));
    expect(screen.queryByRole("button", { name: "Music" })).toBeNull();
    expect(sectionButton("Categories")).toHaveAttribute("aria-expanded", "false");
    expect(JSON.parse(localStorage.getItem(COLLAPSED_SECTIONS_KEY)!)).toEqual(["categories"]);
    fireEvent.click(sectionButton("Custom Feeds"));
    expect(screen.queryByRole("button", { name: "Local Radio" })).toBeNull();
    expect(JSON.parse(localStorage.getItem(COLLAPSED_SECTIONS_KEY)!)).toEqual(["categories", "customFeeds"]);
    first.unmount();

    renderSidebar();
    expect(sectionButton("Categories")).toHaveAttribute("aria-expanded", "false");
    fireEvent.click(sectionButton("Categories"));
    expect(screen.getByRole("button", { name: "Music" })).toBeInTheDocument();
    expect(JSON.parse(localStorage.getItem(COLLAPSED_SECTIONS_KEY)!)).toEqual(["customFeeds"]);
  });

  it.each([
    [null, []],
    ['["boards","customFeeds"]', ["boards", "customFeeds"]],
    ['"categories"', []],
    ["7", []],
    ["not json", []],
    ['[1,"boards"]', []],
    ['{"categories":true}', []],
  ])("stored %s reads as %j", (text, ids) => {
    expect([...parseCollapsedSections(text)]).toEqual(ids);
  });

  it("starts with every section open when the stored value is a string", () => {
    localStorage.setItem(COLLAPSED_SECTIONS_KEY, '"categories"');
    renderSidebar();
    expect(sectionButton("Categories")).toHaveAttribute("aria-expanded", "true");
    expect(sectionButton("Custom Feeds")).toHaveAttribute("aria-expanded", "true");
  });

  it.each([
    [{ view: "category", categoryId: "tv" }, "TV Shows"],
    [{ view: "custom-feed", customFeedId: "f1" }, "Local Radio"],
    [{ view: "collection", collectionId: "tv" }, null],
  ] as const)("marks the row of %j as current", (navigation, current) => {
    renderSidebar({ navigation });
    const marked = screen.queryAllByRole("button").filter((b) => b.getAttribute("aria-current") === "page");
    expect(marked.map((b) => b.textContent)).toEqual(current ? [current] : []);
  });

  it("navigates with the row's id", () => {
    const { props } = renderSidebar();
    fireEvent.click(screen.getByRole("button", { name: "Games" }));
    fireEvent.click(screen.getByRole("button", { name: "Local Radio" }));
    expect(props.onNavigateCategory).toHaveBeenCalledWith("games");
    expect(props.onNavigateCustomFeed).toHaveBeenCalledWith("f1");
  });

  it("replaces the categories section by Add Categories, which opens the settings on that tab", async () => {
    localStorage.setItem("hidden-categories", JSON.stringify({ categories: ["music", "tv", "games", "books"] }));
    renderSidebar();
    await waitFor(() => expect(screen.queryByRole("button", { name: "Categories" })).toBeNull());
    expect(screen.queryByRole("button", { name: "Music" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Add Categories" }));
    const dialog = screen.getByRole("dialog", { name: "Settings" });
    expect(within(dialog).getByRole("tab", { name: "Categories" })).toHaveAttribute("aria-selected", "true");
    expect(within(dialog).getByText("0 of 4 visible")).toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole("switch", { name: "Toggle Music visibility" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Music" })).toBeInTheDocument());
  });
});

describe("sidebar header", () => {
  it.each([
    [true, "Hide sidebar"],
    [false, "Pin sidebar"],
  ])("pinned %s labels the pin button %s", (isPinned, label) => {
    const { props } = renderSidebar({ isPinned });
    const nav = screen.getByRole("navigation", { name: "Sidebar" });
    expect(within(nav).getByRole("img", { name: "KOLVEX" })).toHaveAttribute("draggable", "false");
    fireEvent.click(screen.getByRole("button", { name: label }));
    expect(props.onTogglePinned).toHaveBeenCalledTimes(1);
  });
});

// jsdom has no PointerEvent: a mouse event of the pointer's type carries the same fields.
function pointerDown(element: Element, clientX: number, pointerId: number): boolean {
  const event = new MouseEvent("pointerdown", { clientX, bubbles: true, cancelable: true });
  Object.defineProperty(event, "pointerId", { value: pointerId });
  return fireEvent(element, event);
}

describe("sidebar resize", () => {
  const move = (x: number) => act(() => void window.dispatchEvent(new MouseEvent("pointermove", { clientX: x })));

  it.each([
    ["pointerup", () => window.dispatchEvent(new MouseEvent("pointerup"))],
    ["pointercancel", () => window.dispatchEvent(new MouseEvent("pointercancel"))],
    ["blur", () => window.dispatchEvent(new Event("blur"))],
  ])("follows the pointer from the recorded start until %s", (_name, end) => {
    const { props } = renderSidebar();
    const handle = screen.getByRole("separator", { name: "Resize sidebar. Min 240px, max 420px." });
    const down = pointerDown(handle, 100, 1);
    expect(down).toBe(false); // the default action is suppressed
    move(150);
    move(90);
    expect(props.onResizeWidth).toHaveBeenNthCalledWith(1, 306);
    expect(props.onResizeWidth).toHaveBeenNthCalledWith(2, 246);
    act(() => void end());
    move(400);
    expect(props.onResizeWidth).toHaveBeenCalledTimes(2);
  });

  it("stops following the pointer when the sidebar goes away mid-resize", () => {
    const { props, unmount } = renderSidebar();
    pointerDown(screen.getByRole("separator"), 100, 1);
    unmount();
    move(300);
    expect(props.onResizeWidth).not.toHaveBeenCalled();
  });

  it("captures the pointer and releases it at the end", () => {
    const capture = vi.fn();
    const release = vi.fn();
    let captured = false;
    Object.assign(HTMLElement.prototype, {
      setPointerCapture: (id: number) => {
        captured = true;
        capture(id);
      },
      hasPointerCapture: () => captured,
      releasePointerCapture: (id: number) => {
        captured = false;
        release(id);
      },
    });
    try {
      renderSidebar();
      pointerDown(screen.getByRole("separator"), 100, 7);
      expect(capture).toHaveBeenCalledWith(7);
      act(() => void window.dispatchEvent(new MouseEvent("pointercancel")));
      expect(release).toHaveBeenCalledWith(7);
    } finally {
      for (const k of ["setPointerCapture", "hasPointerCapture", "releasePointerCapture"])
        delete (HTMLElement.prototype as unknown as Record<string, unknown>)[k];
    }
  });
});

// jsdom lays nothing out: each sortable row is 40 px high in its list's order,
// and a list's box holds its rows, so the drag can measure where rows are.
function layOutRows() {
  const original = HTMLElement.prototype.getBoundingClientRect;
  const rect = (top: number, height: number) =>
    ({ x: 0, y: top, top, left: 0, width: 200, height, right: 200, bottom: top + height, toJSON() {} }) as DOMRect;
  HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
    const rows = (list: Element) => [...list.children].filter((c) => c.hasAttribute("data-sortable-id"));
    if (this.hasAttribute("data-sortable-id")) return rect(rows(this.parentElement!).indexOf(this) * 40, 40);
    const count = rows(this).length;
    return count > 0 ? rect(0, count * 40) : original.call(this);
  };
  return () => void (HTMLElement.prototype.getBoundingClientRect = original);
}

describe("sidebar drag reordering", () => {
  const boards = [
    { id: "read-later", name: "Read Later", isDefault: true, position: 0 },
    { id: "b1", name: "Jazz", position: 1 },
    { id: "b2", name: "Synths", position: 2 },
  ] as Board[];

  // Keys go to the focused row button and bubble to its draggable row.
  async function keyboardDrag(rowName: string, keys: string[]) {
    const row = screen.getByRole("button", { name: rowName });
    row.focus();
    for (const code of keys) {
      const target = code === "Space" && document.activeElement === row ? row : document.activeElement!;
      await act(async () => {
        fireEvent.keyDown(target, { code, key: code === "Space" ? " " : code });
        await new Promise((r) => setTimeout(r, 20));
      });
    }
  }

  it.each([
    [
      "moves a category down one row",
      "Music",
      ["Space", "ArrowDown", "Space"],
      "onReorderCategories",
      ["tv", "music", "games", "books"],
    ],
    [
      "moves a category up two rows",
      "Books",
      ["Space", "ArrowUp", "ArrowUp", "Enter"],
      "onReorderCategories",
      ["music", "books", "tv", "games"],
    ],
    ["reorders boards without Read Later", "Synths", ["Space", "ArrowUp", "Space"], "onReorderBoards", ["b2", "b1"]],
  ] as const)("%s", async (_case, rowName, keys, handler, ids) => {
    const restore = layOutRows();
    try {
      const { props } = renderSidebar({ boards });
      await keyboardDrag(rowName, [...keys]);
      await waitFor(() => expect(props[handler]).toHaveBeenCalledWith(ids));
      expect(props[handler]).toHaveBeenCalledTimes(1);
      expect(props.onNavigateCategory).not.toHaveBeenCalled();
    } finally {
      restore();
    }
  });

  it("changes nothing when the drag is cancelled or dropped in place", async () => {
    const restore = layOutRows();
    try {
      const { props } = renderSidebar({ boards });
      await keyboardDrag("Music", ["Space", "ArrowDown", "Escape"]);
      await keyboardDrag("Jazz", ["Space", "Space"]);
      expect(props.onReorderCategories).not.toHaveBeenCalled();
      expect(props.onReorderBoards).not.toHaveBeenCalled();
      // Read Later is no draggable row at all.
      expect(screen.getByRole("button", { name: "Read Later" }).closest("[data-sortable-id]")).toBeNull();
    } finally {
      restore();
    }
  });
});
