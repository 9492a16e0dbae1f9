import { act, configure, fireEvent, render, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { STORAGE_KEYS } from "@/lib/storage/keys";
import { useShortcuts } from "./hooks/use-shortcuts";
import { useSidebarLayout } from "./hooks/use-sidebar-layout";
import { PEEK_BLOCK_AFTER_UNPIN_MS, PEEK_HIDE_DELAY_MS, useSidebarPeek } from "./hooks/use-sidebar-peek";
import { useNavigation } from "./hooks/use-navigation";
import { useViewPreference } from "./hooks/use-view-preference";

// Rendering is slow on a loaded machine; no case here waits on time.
vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 10_000 });

describe("view state storage", () => {
  it.each([
    [undefined, { isPinned: true, widthPx: 256 }],
    [{ pinned: true, widthPx: 600 }, { isPinned: true, widthPx: 420 }],
    [{ pinned: true, widthPx: 100 }, { isPinned: true, widthPx: 240 }],
    [{ pinned: false }, { isPinned: false, widthPx: 256 }],
  ])("sidebar layout %j loads as %j", async (stored, expected) => {
    if (stored) localStorage.setItem(STORAGE_KEYS.SIDEBAR_LAYOUT, JSON.stringify(stored));
    const { result } = renderHook(() => useSidebarLayout());
    await waitFor(() => expect(result.current.isLoaded).toBe(true));
    expect(result.current).toMatchObject(expected);
  });

  it("clamps and stores every width step", async () => {
    const { result } = renderHook(() => useSidebarLayout());
    await waitFor(() => expect(result.current.isLoaded).toBe(true));
    act(() => result.current.setWidthPx(999));
    expect(result.current.widthPx).toBe(420);
    await waitFor(() => expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.SIDEBAR_LAYOUT)!)).toEqual({ pinned: true, widthPx: 420 }));
  });

  it.each([
    ['"cards"', "magazine", '"magazine"'],
    ['"titleOnly"', "titleOnly", '"titleOnly"'],
    ['"grid"', "magazine", '"grid"'],
    ["not json", "magazine", "not json"],
  ])("stored view %s reads as %s and stays %s", async (stored, mode, after) => {
    localStorage.setItem(STORAGE_KEYS.VIEW_PREFERENCE, stored);
    const { result } = renderHook(() => useViewPreference());
    await waitFor(() => expect(result.current.isLoaded).toBe(true));
    expect(result.current.viewMode).toBe(mode);
    expect(localStorage.getItem(STORAGE_KEYS.VIEW_PREFERENCE)).toBe(after);
  });

  it("moves only after the navigation is stored", async () => {
    const { result } = renderHook(() => useNavigation());
    await waitFor(() => expect(result.current.isLoaded).toBe(true));
    expect(result.current.navigation).toEqual({ view: "category", categoryId: "music" });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    await act(() => result.current.navigateToCategory("tv"));
    expect(result.current.navigation).toEqual({ view: "category", categoryId: "music" });
    vi.mocked(Storage.prototype.setItem).mockRestore();
    await act(() => result.current.navigateToCollection("read-later"));
    expect(result.current.navigation).toEqual({ view: "collection", collectionId: "read-later" });
  });
});

describe("sidebar reveal", () => {
  it("ignores the left edge right after unpinning and hides only after the delay", () => {
    vi.useFakeTimers();
    try {
      let pinned = true;
      const setPinned = (p: boolean) => void (pinned = p);
      const { result, rerender } = renderHook(() => useSidebarPeek(pinned, setPinned));
      act(() => result.current.handleTogglePinned());
      rerender();
      expect(pinned).toBe(false);
      act(() => result.current.showPeek());
      expect(result.current.sidebarVisible).toBe(false);
      act(() => vi.advanceTimersByTime(PEEK_BLOCK_AFTER_UNPIN_MS + 1));
      act(() => result.current.showPeek());
      expect(result.current.sidebarVisible).toBe(true);

      act(() => result.current.hidePeek());
      act(() => vi.advanceTimersByTime(PEEK_HIDE_DELAY_MS - 1));
      act(() => result.current.showPeek()); // back in time: stays shown
      act(() => vi.advanceTimersByTime(PEEK_HIDE_DELAY_MS * 2));
      expect(result.current.sidebarVisible).toBe(true);
      act(() => result.current.hidePeek());
      act(() => vi.advanceTimersByTime(PEEK_HIDE_DELAY_MS));
      expect(result.current.sidebarVisible).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("shortcuts", () => {
  function Harness({ onToggle, onReload }: { onToggle(): void; onReload(): void }) {
    useShortcuts(onToggle, onReload);
    return (
      <div>
        <input aria-label="field" />
        <div aria-label="editable" contentEditable suppressContentEditableWarning />
      </div>
    );
  }

  it("toggles on a bare [ outside text fields and reloads on Ctrl+R", () => {
    const onToggle = vi.fn();
    const onReload = vi.fn();
    const { getByLabelText } = render(<Harness onToggle={onToggle} onReload={onReload} />);
    fireEvent.keyDown(getByLabelText("field"), { key: "[" });
    fireEvent.keyDown(window, { key: "[", shiftKey: true });
    fireEvent.keyDown(window, { key: "[", ctrlKey: true });
    expect(onToggle).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: "[" });
    expect(onToggle).toHaveBeenCalledTimes(1);
    const event = new KeyboardEvent("keydown", { key: "r", ctrlKey: true, cancelable: true });
    window.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(onReload).toHaveBeenCalledTimes(1);
  });
});
