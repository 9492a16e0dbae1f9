import { configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import type { Board, BoardItem } from "@/lib/storage/records";
import { TooltipProvider } from "@/components/ui/tooltip";
import { CreateBoardDialog } from "@/features/item-cards/shared";
import { AddFeedDialog } from "@/features/records";
import { feedItem } from "@/test/feed-items";
import { boardItemImage, firstImgSrc } from "./board-image";
import { BoardView, newestSavedFirst, type BoardViewProps } from "./components/board-view";
import { EditSheet } from "./components/edit-sheet";

vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 10_000 });

const T = "2026-01-01T00:00:00.000Z";
const readLater: Board = {
  id: "read-later",
  name: "Read Later",
  isDefault: true,
  position: 0,
  createdAt: T,
  updatedAt: T,
};
const jazz: Board = { id: "b1", name: "Jazz", position: 1, createdAt: T, updatedAt: T };
const saved = (id: string, savedAt: string): BoardItem => ({
  id: `s-${id}`,
  boardId: "b1",
  item: feedItem(id),
  savedAt,
});

function view(props: Partial<BoardViewProps> = {}) {
  const all: BoardViewProps = {
    board: jazz,
    boardItems: [],
    isRead: () => false,
    onRemoveFromBoard: vi.fn(),
    onMarkAsRead: vi.fn(),
    onMarkAsUnread: vi.fn(),
    onDeleteBoard: vi.fn(),
    onOpenSettings: vi.fn(),
    onSelectItem: vi.fn(),
    ...props,
  };
  render(<BoardView {...all} />);
  return all;
}

describe("board image", () => {
  it.each([
    ["imageUrl first", { imageUrl: "https://i/a.jpg", content: '<img src="https://i/b.jpg">' }, "https://i/a.jpg"],
    ["none for og-only", { imageExtraction: "og-only", content: '<img src="https://i/b.jpg">' }, null],
    ["none without content", {}, null],
    [
      "the value after the last src= of the tag",
      { content: "<IMG data-src=\"https://i/lazy.jpg\" SRC='https://i/tiny.gif'>" },
      "https://i/tiny.gif",
    ],
    [
      "the first tag that has a quoted src",
      { content: '<img src=bare.jpg><p><img alt="x" data-src="https://i/c.jpg" >' },
      "https://i/c.jpg",
    ],
    ["up to the next quote of either kind", { content: `<img src="https://i/d.jpg'x">` }, "https://i/d.jpg"],
    ["no tag", { content: "<p>text</p>" }, null],
  ])("%s", (_, item, expected) => {
    expect(boardItemImage(item)).toBe(expected);
  });

  it.each([['<img src="https://i/cut'], ["<img alt=1"], ['<img <img src="">']])(
    "content cut short %j has no image",
    (content) => {
      expect(firstImgSrc(content)).toBeNull();
    },
  );
});

describe("board view", () => {
  it.each([
    [[], "0 items"],
    [[saved("a", T)], "1 item"],
    [[saved("a", T), saved("b", T)], "2 items"],
  ])("counts %#", (items, text) => {
    view({ boardItems: items });
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it.each([
    [readLater, "No items saved for later. Click the bookmark icon on any article to save it here."],
    [jazz, "No items in this board yet. Click the star icon on any article to add it."],
  ])("an empty %s says what to do", (board, text) => {
    view({ board });
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it("sorts newest saved first by parsed time, invalid times last", () => {
    const items = [
      saved("old", "2025-01-01T00:00:00Z"),
      saved("bad", "not a time"),
      saved("new", "2025-06-01T00:00:00+00:00"),
      saved("mid", "2025-03-01T00:00:00.000Z"),
    ];
    expect(newestSavedFirst(items).map((s) => s.item.id)).toEqual(["new", "mid", "old", "bad"]);
    view({ boardItems: items });
    expect(screen.getAllByTestId("board-item-card")).toHaveLength(4);
    // An invalid time shows no age instead of breaking the view.
    expect(screen.getAllByText(/^Saved /)).toHaveLength(3);
  });

  it("offers settings and deletion for a board of the user's, a note for the default board", async () => {
    const user = userEvent.setup();
    const props = view();
    await user.click(screen.getByRole("button", { name: "Options" }));
    await user.click(await screen.findByRole("menuitem", { name: "Delete Board" }));
    expect(props.onDeleteBoard).toHaveBeenCalledTimes(1);
    await user.click(screen.getByRole("button", { name: "Options" }));
    await user.click(await screen.findByRole("menuitem", { name: "Board Settings" }));
    expect(props.onOpenSettings).toHaveBeenCalledTimes(1);
  });

  it("the default board's menu only says it cannot be modified", async () => {
    const user = userEvent.setup();
    view({ board: readLater });
    await user.click(screen.getByRole("button", { name: "Options" }));
    expect(await screen.findByText("Default board cannot be modified")).toBeInTheDocument();
    expect(screen.queryByRole("menuitem")).toBeNull();
  });

  it("cards act by link for read state and by saved-item id for removal", () => {
    const props = view({ boardItems: [saved("a", T)], isRead: (l) => l.endsWith("/a") });
    const card = screen.getByTestId("board-item-card");
    expect(card.dataset.read).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Mark as unread" }));
    expect(props.onMarkAsUnread).toHaveBeenCalledWith("https://example.test/a");
    fireEvent.click(screen.getByRole("button", { name: "Remove from board" }));
    expect(props.onRemoveFromBoard).toHaveBeenCalledWith("s-a");
    fireEvent.click(screen.getByRole("button", { name: "Title a" }));
    expect(props.onSelectItem).toHaveBeenCalledWith(feedItem("a"));
  });
});

describe("create board dialog", () => {
  it("trims the name, hands the new board on and closes; Cancel keeps the text, Escape clears it", async () => {
    const user = userEvent.setup();
    const board = { ...jazz, name: "Jazz" };
    const onCreate = vi.fn(async () => ({ success: true as const, board }));
    const onBoardCreated = vi.fn();
    const onClose = vi.fn();
    const { rerender } = render(
      <CreateBoardDialog isOpen onClose={onClose} onCreate={onCreate} onBoardCreated={onBoardCreated} />,
    );
    const field = screen.getByLabelText("Board Name");
    expect(field).toHaveFocus();
    const submit = screen.getByRole("button", { name: "Create Board" });
    await user.type(field, "   ");
    expect(submit).toBeDisabled();
    await user.type(field, " Jazz {Enter}");
    expect(onCreate).toHaveBeenCalledWith("Jazz");
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(onBoardCreated).toHaveBeenCalledWith(board);

    await user.type(screen.getByLabelText("Board Name"), "Kept");
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    rerender(<CreateBoardDialog isOpen onClose={onClose} onCreate={onCreate} />);
    expect(screen.getByLabelText("Board Name")).toHaveValue("Kept");
    await user.keyboard("{Escape}");
    rerender(<CreateBoardDialog isOpen onClose={onClose} onCreate={onCreate} />);
    expect(screen.getByLabelText("Board Name")).toHaveValue("");
  });

  it("shows a failed creation and stays open", async () => {
    const user = userEvent.setup();
    const onClose = vi.fn();
    render(
      <CreateBoardDialog
        isOpen
        onClose={onClose}
        onCreate={async () => ({ success: false, error: "Failed to create board" })}
      />,
    );
    await user.type(screen.getByLabelText("Board Name"), "Jazz{Enter}");
    expect(await screen.findByText("Failed to create board")).toBeInTheDocument();
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe("add feed dialog", () => {
  it.each([
    [{ success: false as const, error: "Feed already added" }, "Feed already added"],
    [{ success: false as const }, "Failed to add feed"],
  ])("shows the failure %j", async (result, text) => {
    const user = userEvent.setup();
    const onAdd = vi.fn(async () => result);
    render(<AddFeedDialog isOpen onClose={vi.fn()} onAdd={onAdd} />);
    await user.type(screen.getByLabelText("Feed URL"), "https://a.example/feed.xml");
    await user.type(screen.getByLabelText(/Display Name/), " Spaced ");
    await user.click(screen.getByRole("button", { name: "Add Feed" }));
    expect(onAdd).toHaveBeenCalledWith("https://a.example/feed.xml", " Spaced ");
    expect(await screen.findByText(text)).toBeInTheDocument();
  });

  it("clears both fields and closes on success", async () => {
    const user = userEvent.setup();
    const onClose = vi.fn();
    const { rerender } = render(<AddFeedDialog isOpen onClose={onClose} onAdd={async () => ({ success: true })} />);
    await user.type(screen.getByLabelText("Feed URL"), "https://a.example/feed.xml");
    await user.click(screen.getByRole("button", { name: "Add Feed" }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    rerender(<AddFeedDialog isOpen onClose={onClose} onAdd={async () => ({ success: true })} />);
    expect(screen.getByLabelText("Feed URL")).toHaveValue("");
  });
});

describe("edit sheet", () => {
  it.each([
    ["board", "Manage Board", "Title", "onSaveBoard"],
    ["feed", "Feed Settings", "Name", "onSaveFeed"],
  ] as const)("a %s: takes the name, refuses spaces, saves trimmed", async (type, heading, label, callback) => {
    const user = userEvent.setup();
    const handlers = { onSaveBoard: vi.fn(), onSaveFeed: vi.fn() };
    const onOpenChange = vi.fn();
    const record = { id: "x", name: "Old" };
    render(
      <TooltipProvider>
        <EditSheet open onOpenChange={onOpenChange} type={type} board={record} feed={record} {...handlers} />
      </TooltipProvider>,
    );
    expect(screen.getByRole("dialog", { name: heading })).toBeInTheDocument();
    const field = screen.getByRole("textbox", { name: new RegExp(label) });
    expect(field).toHaveValue("Old");
    await user.clear(field);
    await user.type(field, "   ");
    expect(screen.getByRole("button", { name: "Save" })).toBeDisabled();
    await user.type(field, " New ");
    await user.click(screen.getByRole("button", { name: "Save" }));
    expect(handlers[callback]).toHaveBeenCalledWith({ id: "x", name: "New" });
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });
});
