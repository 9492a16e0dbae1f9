import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { FeedItem } from "@/lib/bridge/types";
import type { Board } from "@/lib/storage/records";
import { TooltipProvider } from "@/components/ui/tooltip";
import type { ViewMode } from "@/features/navigation/types";
import { AudioControlsContext } from "@/features/item-cards/audio";
import { ItemOperationsProvider, type ItemOperations } from "@/features/item-cards/item-operations";
import { feedItem } from "@/test/feed-items";
import { chunkItems, FeedList } from "./feed-list";

vi.setConfig({ testTimeout: 30_000 });

// Every card and row draws its age once per render: the calls count renders per item.
const renders = new Map<string, number>();
vi.mock("@/features/item-cards/dates", async (original) => {
  const dates = await original<typeof import("@/features/item-cards/dates")>();
  const counted =
    <A extends unknown[]>(f: (pubDate: string, ...rest: A) => string) =>
    (pubDate: string, ...rest: A) => {
      renders.set(pubDate, (renders.get(pubDate) ?? 0) + 1);
      return f(pubDate, ...rest);
    };
  return { ...dates, relativeTime: counted(dates.relativeTime), compactAge: counted(dates.compactAge) };
});

// The item's id doubles as its pubDate's seconds, so a render names its item.
const item = (id: number) => feedItem(String(id), { pubDate: `2026-01-01T00:00:${String(id).padStart(2, "0")}Z` });
const rendersOf = (id: number) => renders.get(item(id).pubDate) ?? 0;

const T = "2026-01-01T00:00:00.000Z";
const board = (id: string, name: string, over: Partial<Board> = {}): Board => ({
  id,
  name,
  createdAt: T,
  updatedAt: T,
  ...over,
});

interface Records {
  read: string[];
  saved: string[];
  boards: Board[];
  inBoard: Record<string, string[]>;
}

const actions = {
  onAddToReadLater: vi.fn(),
  onRemoveFromReadLater: vi.fn(),
  onAddToBoard: vi.fn(),
  onRemoveFromBoard: vi.fn(),
  onCreateBoard: vi.fn(),
  onMarkAsRead: vi.fn(),
  onMarkAsUnread: vi.fn(),
  onMuteSource: vi.fn(),
  onSelectItem: vi.fn(),
  onToggleSelect: vi.fn(),
};

// A new object per state, with new look-up functions, as the page makes them.
function operations(r: Records): ItemOperations {
  return {
    ...actions,
    onMarkAsRead: (link) => actions.onMarkAsRead(link, r),
    boards: r.boards,
    isRead: (link) => r.read.includes(link),
    isInReadLater: (link) => r.saved.includes(link),
    getBoardsForItem: (link) => r.boards.filter((b) => r.inBoard[b.id]?.includes(link)),
  };
}

function view(items: FeedItem[], r: Records, viewMode: ViewMode = "magazine", selected: string[] = []) {
  return (
    <ItemOperationsProvider value={operations(r)}>
      <TooltipProvider>
        <FeedList items={items} viewMode={viewMode} selectedItemIds={new Set(selected)} />
      </TooltipProvider>
    </ItemOperationsProvider>
  );
}

const link = (id: number) => item(id).link;
const none: Records = {
  read: [],
  saved: [],
  boards: [board("read-later", "Read Later", { isDefault: true })],
  inBoard: {},
};
const items = [1, 2, 3].map(item);

beforeEach(() => {
  renders.clear();
  vi.clearAllMocks();
});

describe("feed list renders", () => {
  it.each<[string, Partial<Records>, number[]]>([
    ["a read mark", { read: [link(2)] }, [2]],
    ["a save to Read Later", { saved: [link(3)] }, [3]],
    ["a save to a board", { inBoard: { "read-later": [link(1)] } }, [1]],
    [
      "a board's new update time",
      { boards: [board("read-later", "Read Later", { isDefault: true, updatedAt: "x" })] },
      [],
    ],
    ["a board of the user's", { boards: [...none.boards, board("b1", "Jazz")] }, [1, 2, 3]],
  ])("%s re-renders only the cards it concerns", (_, change, again) => {
    const { rerender } = render(view(items, none));
    renders.clear();
    act(() => rerender(view(items, { ...none, ...change })));
    expect([1, 2, 3].filter((id) => rendersOf(id) > 0)).toEqual(again);
  });

  it("draws the new state on the card it concerns", () => {
    const { rerender } = render(view(items, none));
    rerender(view(items, { ...none, read: [link(2)], saved: [link(3)], inBoard: { "read-later": [link(3)] } }));
    const cards = screen.getAllByTestId("item-card");
    expect(cards.map((c) => c.dataset.read ?? "")).toEqual(["", "true", ""]);
    expect(screen.getAllByRole("button", { name: "Remove from Read Later" })).toHaveLength(1);
    expect(cards[2]).toHaveTextContent("in Read Later");
  });

  it("leaves the shown cards alone when a page is appended", () => {
    const { rerender } = render(view(items, none));
    renders.clear();
    rerender(view([...items, item(4), item(5)], none));
    expect([1, 2, 3, 4, 5].map(rendersOf)).toEqual([0, 0, 0, 1, 1]);
  });

  it("re-renders only the title rows whose selection changed", () => {
    const { rerender } = render(view(items, none, "titleOnly", [link(1)]));
    renders.clear();
    rerender(view(items, none, "titleOnly", [link(1), link(3)]));
    expect([1, 2, 3].map(rendersOf)).toEqual([0, 0, 1]);
  });

  it("draws only the picture when it loads, and plays the audio with the picture shown", () => {
    const play = vi.fn();
    const pictured = feedItem("9", {
      pubDate: "2026-01-01T00:00:09Z",
      imageUrl: "https://example.test/9.jpg",
      enclosure: { url: "https://example.test/9.mp3", type: "audio/mpeg" },
    });
    render(
      <AudioControlsContext.Provider value={{ currentTrack: null, isPlaying: false, play, pause: vi.fn() }}>
        {view([pictured], none)}
      </AudioControlsContext.Provider>,
    );
    renders.clear();
    const picture = screen.getByTestId("item-card").querySelector("img")!;
    fireEvent.load(picture);
    expect(picture).toHaveClass("opacity-100");
    expect(rendersOf(9)).toBe(0);
    fireEvent.click(screen.getByRole("button", { name: "Play audio" }));
    expect(play).toHaveBeenCalledWith(expect.objectContaining({ artwork: "https://example.test/9.jpg" }));
  });

  it("calls the latest operations from a card that did not re-render", () => {
    const { rerender } = render(view(items, none));
    const later = { ...none, read: [link(2)] };
    rerender(view(items, later));
    expect(rendersOf(1)).toBe(1);
    fireEvent.click(screen.getAllByRole("button", { name: "Mark as read" })[0]);
    expect(actions.onMarkAsRead).toHaveBeenCalledWith(link(1), later);
  });
});

describe("a long list in chunks", () => {
  const many = (n: number) => Array.from({ length: n }, (_, i) => item(i + 1));

  it.each<[string, (list: FeedItem[]) => FeedItem[], boolean[]]>([
    ["the same list", (list) => list, [true, true, true]],
    ["an appended page", (list) => [...list, item(46), item(47)], [true, true, false]],
    ["an item gone from the second chunk", (list) => list.filter((i) => i.id !== "25"), [true, false, false]],
    ["a new item in the first chunk", (list) => list.map((i) => (i.id === "3" ? { ...i } : i)), [false, true, true]],
  ])("after %s keeps the chunks whose items stayed", (_, change, kept) => {
    const list = many(45);
    const before = chunkItems(list, [], 20);
    const after = chunkItems(change(list), before, 20);
    expect(after.map((chunk, c) => chunk === before[c])).toEqual(kept);
    expect(after.flat()).toEqual(change(list));
  });

  it("shows every card in order, with no element between the list and its cards", () => {
    const list = many(45);
    const { rerender } = render(view(list, none));
    rerender(view([...list.filter((i) => i.id !== "5"), item(46)], none));
    const shown = screen.getByTestId("feed-list");
    const cards = screen.getAllByTestId("item-card");
    expect(cards.map((c) => c.closest("[data-testid=feed-list] > *"))).toEqual([...shown.children]);
    expect(cards).toHaveLength(45);
    expect(cards[4]).toHaveTextContent(item(6).title);
    expect(cards[44]).toHaveTextContent(item(46).title);
  });

  it("re-renders only the row whose selection changed in a later chunk", () => {
    const list = many(45);
    const { rerender } = render(view(list, none, "titleOnly"));
    renders.clear();
    rerender(view(list, none, "titleOnly", [link(43)]));
    expect(list.filter((_, i) => rendersOf(i + 1) > 0).map((i) => i.id)).toEqual(["43"]);
  });
});

describe("a card's menus", () => {
  const withBoard = { ...none, boards: [...none.boards, board("b1", "Jazz")] };

  it.each([
    ["Add to board", "Jazz", () => expect(actions.onAddToBoard).toHaveBeenCalledWith("b1", item(2))],
    ["More actions", "Mute Pitchfork", () => expect(actions.onMuteSource).toHaveBeenCalledWith("Pitchfork")],
  ])("%s opens on the press of the button the page drew, which stays", async (label, entry, check) => {
    const user = userEvent.setup();
    render(view(items, withBoard));
    const button = screen.getAllByRole("button", { name: label })[1];
    await user.click(button);
    // The press lands on the element that was there before the pointer came.
    // (The open menu is modal: the page behind it is hidden from the tree.)
    expect(screen.getAllByRole("button", { name: label, hidden: true })[1]).toBe(button);
    expect(button).toHaveAttribute("aria-expanded", "true");
    expect(screen.getAllByTestId("card-actions")[1]).not.toHaveClass("opacity-0");
    await user.click(await screen.findByRole("menuitem", { name: entry }));
    check();
    expect(screen.queryByRole("menu")).toBeNull();
    expect(button).toHaveAttribute("aria-expanded", "false");
  });

  it("opens from the keyboard on its first entry and gives the focus back on Escape", async () => {
    const user = userEvent.setup();
    render(view(items, withBoard));
    const button = screen.getAllByRole("button", { name: "Add to board" })[0];
    act(() => button.focus());
    await user.keyboard("{Enter}");
    expect(await screen.findByRole("menuitem", { name: "Jazz" })).toHaveFocus();
    await user.keyboard("{ArrowDown}");
    expect(screen.getByRole("menuitem", { name: "Create new board" })).toHaveFocus();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(button).toHaveFocus();
  });

  it("leaves the focus in the new-board dialog it opens", async () => {
    const user = userEvent.setup();
    render(view(items, none));
    await user.click(screen.getAllByRole("button", { name: "Add to board" })[2]);
    await user.click(await screen.findByRole("menuitem", { name: "Create new board" }));
    const dialog = await screen.findByRole("dialog");
    await waitFor(() => expect(dialog).toContainElement(document.activeElement as HTMLElement));
  });
});
