import { act, configure, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { TooltipProvider } from "@/components/ui/tooltip";
import { ItemOperationsProvider, type ItemOperations } from "@/features/item-cards/item-operations";
import { feedItem } from "@/test/feed-items";
import { CategoryFeedView, emptyHint, type CategoryFeedViewProps } from "./category-feed-view";
import { FeedItemGroup } from "./feed-item-group";
import { selectionLabels } from "./small-parts";
import { selectedCount } from "./view-menu";

// Rendering is slow on a loaded machine; no case here waits on time.
vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 10_000 });

const ops: ItemOperations = {
  boards: [],
  isInReadLater: () => false,
  isRead: (link) => link.endsWith("/b"),
  getBoardsForItem: () => [],
  onAddToReadLater: vi.fn(),
  onRemoveFromReadLater: vi.fn(),
  onAddToBoard: vi.fn(),
  onRemoveFromBoard: vi.fn(),
  onCreateBoard: async () => ({ success: false, error: "no boards here" }),
  onMarkAsRead: vi.fn(),
  onMarkAsUnread: vi.fn(),
  onMuteSource: vi.fn(),
  onSelectItem: vi.fn(),
  onToggleSelect: vi.fn(),
};

const grouped = feedItem("a", { similarItems: [feedItem("b"), feedItem("c")] });
const withTooltips = (node: React.ReactNode, value: ItemOperations = ops) =>
  render(
    <ItemOperationsProvider value={value}>
      <TooltipProvider>{node}</TooltipProvider>
    </ItemOperationsProvider>,
  );

describe("item groups", () => {
  it("shows a group as one row per item in title-only mode, with its own selection", () => {
    withTooltips(
      <FeedItemGroup item={grouped} viewMode="titleOnly" selectedItemIds={new Set(["https://example.test/c"])} />,
    );
    const rows = screen.getAllByTestId("title-row");
    expect(rows).toHaveLength(3);
    expect(rows.map((r) => r.dataset.selected ?? "")).toEqual(["", "", "true"]);
    expect(rows.map((r) => r.dataset.read ?? "")).toEqual(["", "true", ""]);
    fireEvent.click(screen.getAllByRole("checkbox")[1]);
    expect(ops.onToggleSelect).toHaveBeenCalledWith("https://example.test/b");
  });

  it("folds similar items under a magazine card until opened", () => {
    withTooltips(<FeedItemGroup item={grouped} selectedItemIds={new Set()} />);
    expect(screen.getAllByTestId("item-card")).toHaveLength(1);
    expect(screen.queryAllByTestId("similar-item-row")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "2 similar items" }));
    expect(screen.getAllByTestId("similar-item-row")).toHaveLength(2);
  });

  it("hands the card's Read Later removal the whole item and reads by link", () => {
    const saved = { ...ops, isInReadLater: () => true, onRemoveFromReadLater: vi.fn() };
    withTooltips(<FeedItemGroup item={feedItem("x")} selectedItemIds={new Set()} />, saved);
    fireEvent.click(screen.getByRole("button", { name: "Remove from Read Later" }));
    expect(saved.onRemoveFromReadLater).toHaveBeenCalledWith(feedItem("x"));
  });

  it("renders an item with a broken date without a time", () => {
    withTooltips(<FeedItemGroup item={feedItem("d", { pubDate: "yesterday-ish" })} selectedItemIds={new Set()} />);
    expect(screen.getByText("Title d")).toBeInTheDocument();
  });
});

describe("category view", () => {
  const props: CategoryFeedViewProps = {
    category: "music",
    items: [feedItem("a")],
    loading: false,
    loadingMore: false,
    isBackgroundRefreshing: false,
    error: null,
    fetchedAt: null,
    pagination: { offset: 0, limit: 20, hasMore: true, total: 40 },
    pendingCount: 0,
    viewMode: "magazine",
    mutes: { sources: [], phrases: [] },
    sourceFilterState: { mode: "all" },
    allSources: ["Pitchfork"],
    selectedSources: ["Pitchfork"],
    selectedItemIds: new Set(),
    allSelectedAreRead: false,
    onRefresh: vi.fn(),
    onViewChange: vi.fn(),
    onToggleSource: vi.fn(),
    isSourceMuted: () => false,
    onUnmuteSource: vi.fn(),
    onUnmutePhrase: vi.fn(),
    onToggleSelectedReadStatus: vi.fn(),
    setSentinelRef: vi.fn(),
  };

  it("shows a failed later page above the list it keeps", () => {
    withTooltips(<CategoryFeedView {...props} error="boom" loadingMore={false} />);
    expect(screen.getByText("Error: boom")).toBeInTheDocument();
    expect(screen.getAllByTestId("item-card")).toHaveLength(1);
  });

  it("pulls in newer items from the pill", () => {
    const onRefresh = vi.fn();
    withTooltips(<CategoryFeedView {...props} pendingCount={1} onRefresh={onRefresh} />);
    fireEvent.click(screen.getByRole("button", { name: "1 new item" }));
    expect(onRefresh).toHaveBeenCalled();
  });

  it("acts on the latest callbacks and shows the latest selection from its view menu", async () => {
    const user = userEvent.setup();
    const first = vi.fn();
    const latest = vi.fn();
    const { rerender } = withTooltips(<CategoryFeedView {...props} onToggleSource={first} />);
    rerender(
      <ItemOperationsProvider value={ops}>
        <TooltipProvider>
          <CategoryFeedView
            {...props}
            allSources={["Pitchfork"]}
            selectedSources={[]}
            sourceFilterState={{ mode: "some", sources: [] }}
            onToggleSource={latest}
          />
        </TooltipProvider>
      </ItemOperationsProvider>,
    );
    await user.click(screen.getByRole("button", { name: "Options" }));
    await user.click(await screen.findByRole("menuitem", { name: /Sources/ }));
    const source = await screen.findByRole("menuitemcheckbox", { name: "Pitchfork" });
    expect(source).toHaveAttribute("aria-checked", "false");
    act(() => source.focus());
    await user.keyboard("{Enter}");
    expect(latest).toHaveBeenCalledWith("Pitchfork");
    expect(first).not.toHaveBeenCalled();
  });

  it.each([
    [{ mode: "none" as const }, { sources: [], phrases: [] }, "Try selecting different sources or load more items."],
    [
      { mode: "all" as const },
      { sources: [{ id: "1", sourceName: "X", category: "music", mutedAt: "" }], phrases: [] },
      "Try unmuting some sources or phrases.",
    ],
    [{ mode: "all" as const }, { sources: [], phrases: [] }, ""],
  ])("empty filter %j with mutes %j hints %j", (filter, mutes, hint) => {
    expect(emptyHint(filter, mutes)).toBe(hint);
  });

  it("counts sources and labels the selection button", () => {
    expect([selectedCount("all", 14, 0), selectedCount("none", 14, 3), selectedCount("some", 14, 13)]).toEqual([
      14, 0, 13,
    ]);
    expect(selectionLabels(3, false)).toEqual({ label: "Mark selected as read", tooltip: "Mark 3 selected as read" });
    expect(selectionLabels(2, true).label).toBe("Mark selected as unread");
  });
});
