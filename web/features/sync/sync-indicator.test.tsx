import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { TooltipProvider } from "@/components/ui/tooltip";
import type { SyncStatus } from "@/lib/bridge/types";
import type { SyncContextValue } from "./sync-context";
import { FixedSyncProvider } from "@/test/sync-context";
import { presentStatus, SyncIndicator } from "./sync-indicator";

function renderIndicator(sync: Partial<SyncContextValue>) {
  return render(
    <FixedSyncProvider value={sync}>
      <TooltipProvider>
        <SyncIndicator />
      </TooltipProvider>
    </FixedSyncProvider>,
  );
}

describe("sync indicator", () => {
  it.each<[string, unknown, string, string]>([
    ["syncing", { state: "syncing", progress: 0 }, "Syncing...", "Syncing with cloud..."],
    [
      "synced",
      { state: "synced", last_sync_at: "2026-12-17T10:00:00Z" },
      "Synced",
      "Last synced: 2026-12-17T10:00:00Z",
    ],
    ["synced without a time", { state: "synced" }, "Synced", "Last synced: just now"],
    ["synced with an empty time", { state: "synced", last_sync_at: "" }, "Synced", "Last synced: just now"],
    [
      "pending",
      { state: "pending", pending_count: 3 },
      "3 pending - click to sync",
      "3 changes pending - click to sync now",
    ],
    ["offline", { state: "offline", pending_count: 0 }, "Offline (0 pending)", "Offline - 0 changes pending sync"],
    ["error", { state: "error", message: "HTTP 503" }, "Sync error", "Sync error: HTTP 503"],
    ["error without a message", { state: "error", message: "" }, "Sync error", "Sync error: Unknown error"],
    ["idle", { state: "idle" }, "Synced", "Synced - click to refresh"],
    ["an unknown state", { state: "paused" }, "Synced", "Synced - click to refresh"],
  ])("%s", (_name, status, label, tooltip) => {
    expect(presentStatus(status as SyncStatus)).toMatchObject({ label, tooltip });
  });

  it("is hidden unless syncing to the cloud", () => {
    const { container } = renderIndicator({ isCloud: false, syncStatus: { state: "synced", last_sync_at: "x" } });
    expect(container).toBeEmptyDOMElement();
  });

  it("is disabled while syncing, and a click otherwise starts a manual sync", () => {
    const triggerSync = vi.fn(async () => null);
    const view = renderIndicator({ isCloud: true, syncStatus: { state: "syncing", progress: 0 }, triggerSync });
    expect(screen.getByRole("button", { name: "Syncing..." })).toBeDisabled();
    view.unmount();
    renderIndicator({ isCloud: true, syncStatus: { state: "error", message: "x", retry_at: null }, triggerSync });
    fireEvent.click(screen.getByRole("button", { name: "Sync error" }));
    expect(triggerSync).toHaveBeenCalledTimes(1);
  });
});
