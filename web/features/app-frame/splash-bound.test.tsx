import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HiddenCategoriesProvider } from "@/features/categories/hidden-categories";
import { AppFrame } from "./components/app-frame";
import { FeedCacheProvider } from "@/features/feed/feed-cache";
import { INITIAL_SYNC_BOUND_MS } from "@/features/sync/readiness-bound";
import { SyncProvider } from "@/features/sync/sync-context";

// A first sync that never answers keeps the provider's readiness false.
const HANGING = { isReady: false };

function page(value: { isReady: boolean }) {
  return (
    <SyncProvider value={value}>
      <HiddenCategoriesProvider>
        <FeedCacheProvider>
          <AppFrame />
        </FeedCacheProvider>
      </HiddenCategoriesProvider>
    </SyncProvider>
  );
}

describe("a first sync that never ends", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

  it("holds the splash until the bound, then the stores load and the page shows", async () => {
    render(page(HANGING));
    await advance(INITIAL_SYNC_BOUND_MS - 100);
    expect(screen.getByTestId("splash-screen")).toBeInTheDocument();
    expect(console.error).not.toHaveBeenCalled();

    await advance(200);
    expect(console.error).toHaveBeenCalledWith(
      expect.stringMatching(/Z \[Desktop-Init\] Initial sync failed:$/),
      "Initial sync timed out",
    );
    // The fade and its fallback timer.
    await advance(2000);
    expect(screen.queryByTestId("splash-screen")).toBeNull();
    expect(screen.getByRole("navigation", { name: "Sidebar" })).toBeInTheDocument();
  });

  it("gives a wait that ends in time no bound", async () => {
    const view = render(page(HANGING));
    await advance(1000);
    view.rerender(page({ isReady: true }));
    await advance(INITIAL_SYNC_BOUND_MS);
    await advance(2000);
    expect(console.error).not.toHaveBeenCalled();
    expect(screen.queryByTestId("splash-screen")).toBeNull();
  });
});
