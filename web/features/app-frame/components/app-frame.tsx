"use client";
// The application page's frame: view state, layout, shortcuts, and the view
// that fits the navigation.
import { PanelLeft } from "lucide-react";
import { useCallback, useEffect, useMemo, useState } from "react";
import type { FeedItem } from "@/lib/bridge/types";
import type { Board } from "@/lib/storage/records";
import { Button } from "@/components/ui/button";
import { Tooltip, TooltipProvider } from "@/components/ui/tooltip";
import { categorySourceNames } from "@/features/categories/categories";
import { useHiddenCategories } from "@/features/categories/hidden-categories";
import { CategoryFeedView } from "@/features/feed/components/category-feed-view";
import { CustomFeedView } from "@/features/feed/components/custom-feed-view";
import { useCustomFeedItems } from "@/features/feed/hooks/use-custom-feed-items";
import { useFeedPages } from "@/features/feed/hooks/use-feed-pages";
import type { ItemOperations } from "@/features/item-cards/types";
import { Sidebar } from "@/features/navigation/components/sidebar";
import { useNavigation } from "@/features/navigation/hooks/use-navigation";
import { useShortcuts } from "@/features/navigation/hooks/use-shortcuts";
import { useSidebarLayout } from "@/features/navigation/hooks/use-sidebar-layout";
import { useSidebarPeek } from "@/features/navigation/hooks/use-sidebar-peek";
import { useViewPreference } from "@/features/navigation/hooks/use-view-preference";
import { currentCategory, type ViewMode } from "@/features/navigation/types";
import { useCustomFeeds } from "@/features/records/use-custom-feeds";
import { useItemSelection } from "@/features/records/use-item-selection";
import { useMutes } from "@/features/records/use-mutes";
import { useReadMarks } from "@/features/records/use-read-marks";
import { ReaderSheet } from "@/features/reader/components/reader-sheet";
import { useSourceFilters } from "@/features/records/use-source-filters";
import { cn } from "@/lib/utils";

const NO_BOARDS: Board[] = [];

export function AppFrame() {
  const { navigation, isLoaded: navigationLoaded, navigateToCategory, navigateToCustomFeed } = useNavigation();
  const layout = useSidebarLayout();
  const { viewMode, setView, isLoaded: viewLoaded } = useViewPreference();
  const peek = useSidebarPeek(layout.isPinned, layout.setPinned);
  useShortcuts(peek.handleTogglePinned);

  const hidden = useHiddenCategories();
  const category = currentCategory(navigation);
  const mutes = useMutes(category);
  const filters = useSourceFilters(category);
  const readMarks = useReadMarks();
  const { customFeeds, isLoaded: customFeedsLoaded, removeFeed } = useCustomFeeds();
  const selection = useItemSelection(readMarks);

  const ready =
    navigationLoaded &&
    layout.isLoaded &&
    viewLoaded &&
    hidden.isLoaded &&
    mutes.isLoaded &&
    filters.isLoaded &&
    readMarks.isLoaded &&
    customFeedsLoaded;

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
  useEffect(() => {
    if (!hidden.isLoaded || !navigationLoaded || navigation.view !== "category") return;
    if (hidden.isHidden(category) && hidden.visibleCategories.length > 0) void navigateToCategory(hidden.visibleCategories[0]);
  }, [hidden, navigationLoaded, navigation.view, category, navigateToCategory]);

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
  const ops = useMemo<ItemOperations>(
    () => ({
      isInReadLater: () => false,
      isRead: readMarks.isRead,
      getBoardsForItem: () => NO_BOARDS,
      onAddToReadLater: () => {},
      onRemoveFromReadLater: () => {},
      onAddToBoard: () => {},
      onRemoveFromBoard: () => {},
      onCreateBoard: async () => null,
      onMarkAsRead: (link) => void readMarks.markAsRead(link),
      onMarkAsUnread: (link) => void readMarks.markAsUnread(link),
      onMuteSource: (name) => void mutes.muteSource(name),
      onSelectItem: openReader,
      onToggleSelect: toggleSelect,
    }),
    [readMarks.isRead, readMarks.markAsRead, readMarks.markAsUnread, mutes.muteSource, toggleSelect, openReader],
  );

  const contentWidth = viewMode === "titleOnly" ? "max-w-5xl" : "max-w-3xl";
  let content = null;
  if (ready && navigation.view === "category") {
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
        selectedSources={filters.getSelectedSources(allSources)}
        selectedItemIds={selection.selectedItemIds}
        allSelectedAreRead={selection.allSelectedAreRead}
        boards={NO_BOARDS}
        ops={ops}
        onRefresh={feed.refresh}
        onViewChange={onViewChange}
        onToggleSource={(name) => filters.toggleSource(name, allSources)}
        isSourceMuted={mutes.isSourceMuted}
        onUnmuteSource={(id) => void mutes.unmuteSource(id)}
        onUnmutePhrase={(id) => void mutes.unmutePhrase(id)}
        onToggleSelectedReadStatus={selection.toggleSelectedReadStatus}
        setSentinelRef={feed.setSentinelRef}
      />
    );
  } else if (ready && navigation.view === "custom-feed" && custom.currentFeed) {
    const shown = custom.currentFeed;
    content = (
      <CustomFeedView
        feed={shown}
        items={custom.items}
        loading={custom.loading}
        error={custom.error}
        viewMode={viewMode}
        selectedItemIds={selection.selectedItemIds}
        allSelectedAreRead={selection.allSelectedAreRead}
        boards={NO_BOARDS}
        ops={ops}
        onRefresh={custom.refresh}
        onViewChange={onViewChange}
        onDeleteFeed={async () => {
          await removeFeed(shown.id);
          await navigateToCategory("music");
        }}
        onToggleSelectedReadStatus={selection.toggleSelectedReadStatus}
      />
    );
  }

  return (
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
          <Sidebar
            navigation={navigation}
            customFeeds={customFeeds}
            onNavigateCategory={(id) => void navigateToCategory(id)}
            onNavigateCustomFeed={(id) => void navigateToCustomFeed(id)}
            isPinned={layout.isPinned}
            onTogglePinned={peek.handleTogglePinned}
            widthPx={layout.widthPx}
            minWidth={layout.minWidth}
            maxWidth={layout.maxWidth}
            onResizeWidth={layout.setWidthPx}
          />
        </aside>
        <div aria-hidden data-testid="edge-strip" className="fixed inset-y-0 left-0 z-30 w-12" onMouseEnter={peek.showPeek} onMouseLeave={peek.hidePeek} />
        <main
          ref={feed.mainRef as React.RefObject<HTMLElement>}
          data-testid="main-column"
          className="min-w-0 flex-1 overflow-y-auto"
        >
          <div className={cn("mx-auto px-6 py-8", contentWidth)}>{content}</div>
        </main>
        <ReaderSheet
          item={readerItem}
          open={readerOpen}
          onOpenChange={setReaderOpen}
          boards={NO_BOARDS}
          isInReadLater={false}
          boardsForItem={NO_BOARDS}
        />
      </div>
    </TooltipProvider>
  );
}
