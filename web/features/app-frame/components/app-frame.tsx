"use client";
// The application page's frame: the start-up splash, view state, layout,
// shortcuts, the compact header and the view that fits the navigation.
import { PanelLeft } from "lucide-react";
import { useCallback, useEffect, useMemo, useState } from "react";
import type { FeedItem } from "@/lib/bridge/types";
import { Button } from "@/components/ui/button";
import { OpenedOnce } from "@/components/ui/opened-once";
import { ErrorBoundary } from "@/components/error-boundary";
import { CATEGORY_LABELS, categorySourceNames, isCategory } from "@/features/categories/categories";
import { useHiddenCategories } from "@/features/categories/hidden-categories";
import { useCustomFeedItems, useFeedPages } from "@/features/feed/loaders";
import { ItemOperationsProvider, type ItemOperations } from "@/features/item-cards/item-operations";
import {
  useNavigation,
  useShortcuts,
  useSidebarLayout,
  useSidebarPeek,
  useViewPreference,
} from "@/features/navigation/view-state";
import { currentCategory, type ViewMode } from "@/features/navigation/types";
import { useBoards } from "@/features/records/use-boards";
import { useCustomFeeds } from "@/features/records/use-custom-feeds";
import { useItemSelection } from "@/features/records/use-item-selection";
import { useMutes } from "@/features/records/use-mutes";
import { useSourceFilters } from "@/features/records/use-source-filters";
import { SplashScreen, useStartupSplash } from "@/features/startup";
import { isPageReady, type ReadinessFlags } from "@/features/startup/readiness";
import { hiddenCategoryRedirect } from "../redirect";
import type { StickyHeaderProps } from "./sticky-header";
import { Activity } from "@/lib/activity";
import { cn } from "@/lib/utils";
import { useDeferredModule } from "@/lib/deferred-module";
import {
  AddFeedDialog,
  BoardView,
  CategoryFeedView,
  CreateBoardDialog,
  CustomFeedView,
  EditSheet,
  pagePartsModule,
  ReaderSheet,
  readerModule,
  Sidebar,
  StickyHeader,
  Tooltip,
  TooltipProvider,
  UpdateBanner,
} from "../deferred-parts";

type SettingsTarget = { type: "board" | "feed"; id: string } | null;

const NO_HEADER: Omit<StickyHeaderProps, "scrollRef"> = { title: "" };

export function AppFrame() {
  const {
    navigation,
    isLoaded: navigationLoaded,
    navigateToCategory,
    navigateToCollection,
    navigateToCustomFeed,
  } = useNavigation();
  const layout = useSidebarLayout();
  const { viewMode, setView, isLoaded: viewLoaded } = useViewPreference();
  const peek = useSidebarPeek(layout.isPinned, layout.setPinned);
  useShortcuts(peek.handleTogglePinned);

  const hidden = useHiddenCategories();
  const category = currentCategory(navigation);
  const mutes = useMutes(category);
  const filters = useSourceFilters(category);
  const boards = useBoards();
  const feeds = useCustomFeeds();
  const { customFeeds, isLoaded: customFeedsLoaded } = feeds;
  const selection = useItemSelection(boards);

  // Every flag comes from a hook called here, so all of them load while the
  // splash is up.
  const flags: ReadinessFlags = {
    navigation: navigationLoaded,
    mutes: mutes.isLoaded,
    boards: boards.isLoaded,
    customFeeds: customFeedsLoaded,
    sourceFilter: filters.isLoaded,
    sidebarLayout: layout.isLoaded,
    viewMode: viewLoaded,
    hiddenCategories: hidden.isLoaded,
  };
  const ready = isPageReady(flags);
  const startup = useStartupSplash(flags);

  const feed = useFeedPages({
    category,
    sourceFilterState: filters.state,
    viewMode,
    isSourceMuted: mutes.isSourceMuted,
    matchesMutedPhrase: mutes.matchesMutedPhrase,
    enabled: ready && navigation.view === "category" && filters.isCurrent,
  });

  const customFeedId = navigation.view === "custom-feed" ? navigation.customFeedId : null;
  const custom = useCustomFeedItems({
    customFeeds,
    feedId: customFeedId,
    enabled: ready && navigation.view === "custom-feed",
  });

  const allSources = useMemo(() => categorySourceNames(category), [category]);
  const { pruneToAvailable } = filters;
  // Names the category no longer has leave a stored selection.
  useEffect(() => {
    if (navigation.view === "category" && feed.sources.length > 0) pruneToAvailable(allSources);
  }, [navigation.view, feed.sources, filters.state, allSources, pruneToAvailable]);

  // A hidden category is left for the first visible one.
  const redirectTo = hiddenCategoryRedirect({
    hiddenLoaded: hidden.isLoaded,
    navigationLoaded,
    navigation,
    isHidden: hidden.isHidden,
    visibleCategories: hidden.visibleCategories,
  });
  useEffect(() => {
    if (redirectTo) void navigateToCategory(redirectTo);
  }, [redirectTo, navigateToCategory]);

  const { clearSelection, toggleSelect } = selection;
  const onViewChange = useCallback(
    (mode: ViewMode) => {
      clearSelection();
      setView(mode);
    },
    [clearSelection, setView],
  );

  // The selected item stays after the reader closes, so it slides out with its content.
  const [readerItem, setReaderItem] = useState<FeedItem | null>(null);
  const [readerOpen, setReaderOpen] = useState(false);
  const openReader = useCallback((item: FeedItem) => {
    setReaderItem(item);
    setReaderOpen(true);
  }, []);
  const { getBoardItems, removeFromBoard } = boards;
  const onRemoveFromBoard = useCallback(
    (boardId: string, item: FeedItem) => {
      const saved = getBoardItems(boardId).find((s) => s.item.link === item.link);
      if (saved) void removeFromBoard(saved.id);
    },
    [getBoardItems, removeFromBoard],
  );
  const {
    boards: boardList,
    isInReadLater,
    isRead,
    getBoardsForItem,
    addToReadLater,
    removeFromReadLater,
    addToBoard,
    createBoard,
    markAsRead,
    markAsUnread,
  } = boards;
  const { muteSource } = mutes;
  const ops = useMemo<ItemOperations>(
    () => ({
      boards: boardList,
      isInReadLater,
      isRead,
      getBoardsForItem,
      onAddToReadLater: (item) => void addToReadLater(item),
      onRemoveFromReadLater: (item) => void removeFromReadLater(item.id, item.link),
      onAddToBoard: (boardId, item) => void addToBoard(boardId, item),
      onRemoveFromBoard,
      onCreateBoard: createBoard,
      onMarkAsRead: (link) => void markAsRead(link),
      onMarkAsUnread: (link) => void markAsUnread(link),
      onMuteSource: (name) => void muteSource(name),
      onSelectItem: openReader,
      onToggleSelect: toggleSelect,
    }),
    [
      boardList,
      isInReadLater,
      isRead,
      getBoardsForItem,
      addToReadLater,
      removeFromReadLater,
      addToBoard,
      createBoard,
      markAsRead,
      markAsUnread,
      onRemoveFromBoard,
      muteSource,
      toggleSelect,
      openReader,
    ],
  );

  const { getBoardItemCount, reorderBoards } = boards;
  const { reorderFeeds } = feeds;
  const boardItemCounts = useMemo(
    () => Object.fromEntries(boardList.map((b) => [b.id, getBoardItemCount(b.id)])),
    [boardList, getBoardItemCount],
  );
  const [createBoardOpen, setCreateBoardOpen] = useState(false);
  const [addFeedOpen, setAddFeedOpen] = useState(false);
  const sidebarActions = useMemo(
    () => ({
      onNavigateCategory: (id: string) => void navigateToCategory(id),
      onNavigateBoard: (id: string) => void navigateToCollection(id),
      onNavigateCustomFeed: (id: string) => void navigateToCustomFeed(id),
      onCreateBoard: () => setCreateBoardOpen(true),
      onAddFeed: () => setAddFeedOpen(true),
      onReorderBoards: (ids: string[]) => void reorderBoards(ids),
      onReorderFeeds: (ids: string[]) => void reorderFeeds(ids),
    }),
    [navigateToCategory, navigateToCollection, navigateToCustomFeed, reorderBoards, reorderFeeds],
  );
  const [settings, setSettings] = useState<SettingsTarget>(null);
  const settingsBoard = settings?.type === "board" ? (boards.boards.find((b) => b.id === settings.id) ?? null) : null;
  const settingsFeed = settings?.type === "feed" ? (customFeeds.find((f) => f.id === settings.id) ?? null) : null;

  const contentWidth = viewMode === "titleOnly" ? "max-w-5xl" : "max-w-3xl";
  // What the category's header and view take from the frame stays the same
  // object while pages are appended, so their parts skip those renders.
  const { getSelectedSources, toggleSource } = filters;
  const selectedSources = useMemo(() => getSelectedSources(allSources), [getSelectedSources, allSources]);
  const onToggleSource = useCallback((name: string) => toggleSource(name, allSources), [toggleSource, allSources]);
  const { unmuteSource, unmutePhrase, isSourceMuted } = mutes;
  const onUnmuteSource = useCallback((id: string) => void unmuteSource(id), [unmuteSource]);
  const onUnmutePhrase = useCallback((id: string) => void unmutePhrase(id), [unmutePhrase]);
  const categoryTitle = isCategory(category) ? CATEGORY_LABELS[category] : category;
  const { refresh: refreshFeed, loading: feedLoading } = feed;
  const categoryHeader = useMemo<Omit<StickyHeaderProps, "scrollRef">>(
    () => ({
      title: categoryTitle,
      onRefresh: refreshFeed,
      isRefreshing: feedLoading,
      disabled: feedLoading,
      sources: allSources,
      selectedSources,
      sourceFilterMode: filters.state.mode,
      onToggleSource,
      isSourceMuted,
    }),
    [
      categoryTitle,
      refreshFeed,
      feedLoading,
      allSources,
      selectedSources,
      filters.state.mode,
      onToggleSource,
      isSourceMuted,
    ],
  );
  let content = null;
  let header: Omit<StickyHeaderProps, "scrollRef"> = NO_HEADER;
  if (ready && navigation.view === "category") {
    header = categoryHeader;
    content = (
      <CategoryFeedView
        category={category}
        items={feed.items}
        loading={feed.loading}
        loadingMore={feed.loadingMore}
        isBackgroundRefreshing={feed.isBackgroundRefreshing}
        error={feed.error}
        fetchedAt={feed.fetchedAt}
        pagination={feed.pagination}
        pendingCount={feed.pendingCount}
        viewMode={viewMode}
        mutes={mutes.mutes}
        sourceFilterState={filters.state}
        allSources={allSources}
        selectedSources={selectedSources}
        selectedItemIds={selection.selectedItemIds}
        allSelectedAreRead={selection.allSelectedAreRead}
        onRefresh={feed.refresh}
        onViewChange={onViewChange}
        onToggleSource={onToggleSource}
        isSourceMuted={isSourceMuted}
        onUnmuteSource={onUnmuteSource}
        onUnmutePhrase={onUnmutePhrase}
        onToggleSelectedReadStatus={selection.toggleSelectedReadStatus}
        setSentinelRef={feed.setSentinelRef}
      />
    );
  } else if (ready && navigation.view === "custom-feed" && custom.currentFeed) {
    const shown = custom.currentFeed;
    header = { title: shown.name, onRefresh: custom.refresh, isRefreshing: custom.loading, disabled: custom.loading };
    content = (
      <CustomFeedView
        feed={shown}
        items={custom.items}
        loading={custom.loading}
        error={custom.error}
        viewMode={viewMode}
        selectedItemIds={selection.selectedItemIds}
        allSelectedAreRead={selection.allSelectedAreRead}
        onRefresh={custom.refresh}
        onViewChange={onViewChange}
        onOpenSettings={() => setSettings({ type: "feed", id: shown.id })}
        onDeleteFeed={async () => {
          await feeds.removeFeed(shown.id);
          await navigateToCategory("music");
        }}
        onToggleSelectedReadStatus={selection.toggleSelectedReadStatus}
      />
    );
  } else if (ready && navigation.view === "collection") {
    const board = boards.boards.find((b) => b.id === navigation.collectionId);
    if (board) {
      header = { title: board.name };
      content = (
        <BoardView
          board={board}
          boardItems={boards.getBoardItems(board.id)}
          isRead={boards.isRead}
          onRemoveFromBoard={(id) => void boards.removeFromBoard(id)}
          onMarkAsRead={(link) => void boards.markAsRead(link)}
          onMarkAsUnread={(link) => void boards.markAsUnread(link)}
          onDeleteBoard={async () => {
            await boards.deleteBoard(board.id);
            await navigateToCategory("music");
          }}
          onOpenSettings={() => setSettings({ type: "board", id: board.id })}
          onSelectItem={openReader}
        />
      );
    }
  }

  const fading = startup.splashProps.isExiting === true;

  // The page's parts load while the splash is up, started after the preload's ask.
  const partsLoaded = useDeferredModule(pagePartsModule, true) !== undefined;

  // The page renders hidden under the fading splash, so that the fade's end
  // only reveals it. While hidden it is out of layout, focus and the
  // accessibility tree, and its effects wait for the reveal.
  const pageShown = !startup.showSplash && partsLoaded;
  const preparing = partsLoaded && (fading || pageShown);
  // The reader loads once the page shows: the fade is taken by the page's render.
  useEffect(() => {
    if (pageShown) readerModule.load().catch(() => undefined);
  }, [pageShown]);

  const page = preparing && (
    <ItemOperationsProvider value={ops}>
      <TooltipProvider>
        <div id="app" className="flex h-screen w-full overflow-hidden bg-background text-foreground">
          {!layout.isPinned && (
            <div className="fixed top-4 left-4 z-50">
              <Tooltip content="Pin sidebar [" side="right">
                <Button
                  variant="outline"
                  size="icon-sm"
                  aria-label="Show sidebar"
                  onMouseEnter={() => {
                    peek.setIsHoveringButton(true);
                    peek.showPeek();
                  }}
                  onMouseLeave={() => {
                    peek.setIsHoveringButton(false);
                    peek.hidePeek();
                  }}
                  onClick={() => layout.setPinned(true)}
                >
                  <PanelLeft />
                </Button>
              </Tooltip>
            </div>
          )}
          {layout.isPinned && <div aria-hidden className="shrink-0" style={{ width: layout.widthPx }} />}
          <aside
            data-testid="sidebar-container"
            data-visible={peek.sidebarVisible}
            className={cn(
              "fixed inset-y-0 left-0 z-40 transition-transform duration-200 max-md:!w-full",
              peek.sidebarVisible ? "translate-x-0" : "-translate-x-full",
            )}
            style={{ width: layout.widthPx }}
            onMouseEnter={peek.showPeek}
            onMouseLeave={() => {
              if (!peek.isHoveringButton) peek.hidePeek();
            }}
          >
            <ErrorBoundary area="sidebar">
              <Sidebar
                navigation={navigation}
                boards={boards.boards}
                customFeeds={customFeeds}
                boardItemCounts={boardItemCounts}
                {...sidebarActions}
                onReorderCategories={hidden.reorderCategories}
                isPinned={layout.isPinned}
                onTogglePinned={peek.handleTogglePinned}
                widthPx={layout.widthPx}
                minWidth={layout.minWidth}
                maxWidth={layout.maxWidth}
                onResizeWidth={layout.setWidthPx}
              />
            </ErrorBoundary>
          </aside>
          <div
            aria-hidden
            data-testid="edge-strip"
            className="fixed inset-y-0 left-0 z-30 w-12"
            onMouseEnter={peek.showPeek}
            onMouseLeave={peek.hidePeek}
          />
          <main
            ref={feed.mainRef as React.RefObject<HTMLElement>}
            data-testid="main-column"
            className="min-w-0 flex-1 overflow-y-auto"
          >
            <StickyHeader {...header} scrollRef={feed.mainRef} viewMode={viewMode} onViewChange={onViewChange} />
            <div className={cn("mx-auto px-6 py-8", contentWidth)}>
              <ErrorBoundary area="main column" key={JSON.stringify(navigation)}>
                {content}
              </ErrorBoundary>
            </div>
          </main>
          <OpenedOnce open={readerOpen}>
            <ReaderSheet
              item={readerItem}
              open={readerOpen}
              onOpenChange={setReaderOpen}
              boards={ops.boards}
              isInReadLater={readerItem ? ops.isInReadLater(readerItem.link) : false}
              boardsForItem={readerItem ? ops.getBoardsForItem(readerItem.link) : []}
              onAddToReadLater={() => readerItem && ops.onAddToReadLater(readerItem)}
              onRemoveFromReadLater={() => readerItem && ops.onRemoveFromReadLater(readerItem)}
              onAddToBoard={(boardId) => readerItem && ops.onAddToBoard(boardId, readerItem)}
              onRemoveFromBoard={(boardId) => readerItem && ops.onRemoveFromBoard(boardId, readerItem)}
              onCreateBoard={ops.onCreateBoard}
            />
          </OpenedOnce>
        </div>
        {/* Mounted from their first opening on: one never opened costs the page nothing. */}
        <OpenedOnce open={createBoardOpen}>
          <CreateBoardDialog
            isOpen={createBoardOpen}
            onClose={() => setCreateBoardOpen(false)}
            onCreate={boards.createBoard}
          />
        </OpenedOnce>
        <OpenedOnce open={addFeedOpen}>
          <AddFeedDialog isOpen={addFeedOpen} onClose={() => setAddFeedOpen(false)} onAdd={feeds.addFeed} />
        </OpenedOnce>
        <OpenedOnce open={settings !== null}>
          <EditSheet
            open={settings !== null}
            onOpenChange={(open) => !open && setSettings(null)}
            type={settings?.type ?? "board"}
            board={settingsBoard}
            onSaveBoard={({ id, name }) => void boards.updateBoard(id, { name })}
            feed={settingsFeed}
            onSaveFeed={({ id, name }) => void feeds.updateFeed(id, { name })}
          />
        </OpenedOnce>
        <UpdateBanner />
      </TooltipProvider>
    </ItemOperationsProvider>
  );

  // One shape throughout, so the splash keeps its state when the page joins it.
  return (
    <>
      {preparing && <Activity mode={pageShown ? "visible" : "hidden"}>{page}</Activity>}
      {!pageShown && <SplashScreen {...startup.splashProps} />}
    </>
  );
}
