import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { Board, CustomFeed } from "@/lib/storage/records";
import { reorderedIds } from "./sortable-list";
import { BoardsSection, CustomFeedsSection } from "./sidebar-sections";

// Rendering is slow on a loaded machine; no case here waits on time.
vi.setConfig({ testTimeout: 30_000 });

const T = "2026-01-01T00:00:00.000Z";
const board = (id: string, name: string, position: number): Board => ({
  id,
  name,
  position,
  createdAt: T,
  updatedAt: T,
});
const boards = [
  board("read-later", "Read Later", 0),
  board("a", "Jazz", 1),
  board("b", "A name far too long to fit in the sidebar row at all", 2),
];

describe("boards section", () => {
  it("lists Read Later first outside the draggable list, with counts above 0 only", () => {
    const onNavigateBoard = vi.fn();
    const onCreateBoard = vi.fn();
    render(
      <BoardsSection
        navigation={{ view: "collection", collectionId: "a" }}
        boards={boards}
        boardItemCounts={{ "read-later": 3, a: 0 }}
        onNavigateBoard={onNavigateBoard}
        onCreateBoard={onCreateBoard}
        onReorderBoards={vi.fn()}
      />,
    );
    const rows = within(screen.getByTestId("boards-section")).getAllByRole("button");
    expect(rows.map((r) => r.textContent)).toEqual(["Read Later3", "Jazz", boards[2].name, "New Board"]);
    expect(rows[0].closest("[data-sortable-id]")).toBeNull();
    expect(rows.slice(1, 3).map((r) => r.closest("[data-sortable-id]")?.getAttribute("data-sortable-id"))).toEqual([
      "a",
      "b",
    ]);
    expect(rows[1]).toHaveAttribute("aria-current", "page");
    expect(rows[0]).not.toHaveAttribute("aria-current");
    fireEvent.click(rows[0]);
    expect(onNavigateBoard).toHaveBeenCalledWith("read-later");
    fireEvent.click(rows[3]);
    expect(onCreateBoard).toHaveBeenCalled();
  });
});

describe("custom feeds section", () => {
  it("marks the shown feed and ends with Add Feed", () => {
    const feed = (id: string): CustomFeed => ({
      id,
      name: id.toUpperCase(),
      url: `https://${id}.example/`,
      category: "music",
      addedAt: T,
    });
    const onAddFeed = vi.fn();
    render(
      <CustomFeedsSection
        navigation={{ view: "custom-feed", customFeedId: "y" }}
        customFeeds={[feed("x"), feed("y")]}
        onNavigateCustomFeed={vi.fn()}
        onAddFeed={onAddFeed}
        onReorderFeeds={vi.fn()}
      />,
    );
    const rows = within(screen.getByTestId("custom-feeds-section")).getAllByRole("button");
    expect(rows.map((r) => [r.textContent, r.getAttribute("aria-current")])).toEqual([
      ["X", null],
      ["Y", "page"],
      ["Add Feed", null],
    ]);
    fireEvent.click(rows[2]);
    expect(onAddFeed).toHaveBeenCalled();
  });
});

describe("reordering", () => {
  it.each([
    ["down", ["a", "b", "c"], "a", "c", ["b", "c", "a"]],
    ["up", ["a", "b", "c"], "c", "a", ["c", "a", "b"]],
    ["onto itself", ["a", "b"], "a", "a", null],
    ["outside any row", ["a", "b"], "a", null, null],
    ["onto a row of another list", ["a", "b"], "a", "read-later", null],
  ])("%s", (_, ids, active, over, expected) => {
    expect(reorderedIds(ids, active, over)).toEqual(expected);
  });
});
