import { act, configure, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { STORAGE_KEYS, type StorageAdapter } from "@/lib/storage/keys";
import type { SyncContextValue } from "@/features/sync/sync-context";
import { FixedSyncProvider } from "@/test/sync-context";
import { completeOrder } from "./categories";
import { HiddenCategoriesProvider, useHiddenCategories } from "./hidden-categories";

// Rendering is slow on a loaded machine; no case here waits on time.
vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 10_000 });

function memoryAdapter(initial: Record<string, unknown> = {}): StorageAdapter & { data: Record<string, unknown> } {
  const data = { ...initial };
  return {
    data,
    get: async <T,>(key: string) => (key in data ? (data[key] as T) : null),
    set: async (key, value) => void (data[key] = value),
    remove: async (key) => void delete data[key],
  };
}

function wrapperFor(value: Partial<SyncContextValue>) {
  return ({ children }: { children: ReactNode }) => (
    <FixedSyncProvider value={value}>
      <HiddenCategoriesProvider>{children}</HiddenCategoriesProvider>
    </FixedSyncProvider>
  );
}

describe("category preferences", () => {
  it("completes a stored order and drops unknown ids", async () => {
    expect(completeOrder(["games", "radio", "music"])).toEqual(["games", "music", "tv", "books"]);
    localStorage.setItem("category-order", JSON.stringify(["games", "radio", "music"]));
    localStorage.setItem("hidden-categories", JSON.stringify({ categories: ["tv", "radio"] }));
    const { result } = renderHook(() => useHiddenCategories(), { wrapper: wrapperFor({ isReady: true }) });
    await waitFor(() => expect(result.current.isLoaded).toBe(true));
    expect(result.current.hiddenCategories).toEqual(["tv"]);
    expect(result.current.visibleCategories).toEqual(["games", "music", "books"]);
  });

  it("shows a category hidden before a reorder after the reordered ones", async () => {
    const { result } = renderHook(() => useHiddenCategories(), { wrapper: wrapperFor({ isReady: true }) });
    await waitFor(() => expect(result.current.isLoaded).toBe(true));
    act(() => result.current.hideCategory("tv"));
    act(() => result.current.reorderCategories(["books", "games", "music"]));
    act(() => result.current.showCategory("tv"));
    expect(result.current.visibleCategories).toEqual(["books", "games", "music", "tv"]);
    await waitFor(() => expect(JSON.parse(localStorage.getItem("hidden-categories")!)).toEqual({ categories: [] }));
  });

  it("keeps the other synced preferences in cloud mode", async () => {
    const storage = memoryAdapter({ [STORAGE_KEYS.USER_PREFERENCES]: { theme: "dark", categoryOrder: ["books"] } });
    const { result } = renderHook(() => useHiddenCategories(), {
      wrapper: wrapperFor({ storage, isReady: true, isCloud: true }),
    });
    await waitFor(() => expect(result.current.isLoaded).toBe(true));
    expect(result.current.visibleCategories).toEqual(["books", "music", "tv", "games"]);
    act(() => result.current.hideCategory("games"));
    await waitFor(() =>
      expect(storage.data[STORAGE_KEYS.USER_PREFERENCES]).toEqual({
        theme: "dark",
        hiddenCategories: ["games"],
        categoryOrder: ["books", "music", "tv", "games"],
      }),
    );
  });

  it("in cloud mode, a failed read of the preferences never becomes a write that drops the others", async () => {
    const storage = memoryAdapter({ [STORAGE_KEYS.USER_PREFERENCES]: { theme: "dark" } });
    const { result } = renderHook(() => useHiddenCategories(), {
      wrapper: wrapperFor({ storage, isReady: true, isCloud: true }),
    });
    await waitFor(() => expect(result.current.isLoaded).toBe(true));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const set = vi.spyOn(storage, "set");
    storage.get = async () => null;
    act(() => result.current.hideCategory("games"));
    await waitFor(() => expect(warn).toHaveBeenCalledWith("Failed to save category preferences"));
    expect(set).not.toHaveBeenCalled();
    expect(storage.data[STORAGE_KEYS.USER_PREFERENCES]).toEqual({ theme: "dark" });
  });

  it("ends loading on unreadable text with a warning", async () => {
    localStorage.setItem("hidden-categories", "{broken");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { result } = renderHook(() => useHiddenCategories(), { wrapper: wrapperFor({ isReady: true }) });
    await waitFor(() => expect(result.current.isLoaded).toBe(true));
    expect(warn).toHaveBeenCalledWith("Failed to load category preferences:", expect.anything());
  });

  it("refuses use outside its provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useHiddenCategories())).toThrow(
      "useHiddenCategories must be used within a HiddenCategoriesProvider",
    );
  });
});
