"use client";
// The sync button of the sidebar's footer: the sync status at a glance, and a
// manual sync on click. Shown only while the user syncs to the cloud.
import { AlertCircle, Check, CloudOff, RefreshCw, Upload, type LucideIcon } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Tooltip } from "@/components/ui/tooltip";
import type { SyncStatus } from "@/lib/bridge/types";
import { cn } from "@/lib/utils";
import { useSyncContext } from "./sync-context";

interface Presentation {
  icon: LucideIcon;
  colour: string;
  label: string;
  tooltip: string;
  spin?: boolean;
}

/** How a status shows; a state the page does not know shows as "idle". */
export function presentStatus(status: SyncStatus): Presentation {
  const s = status as SyncStatus & { pending_count?: number; last_sync_at?: string; message?: string };
  switch (s.state) {
    case "syncing":
      return {
        icon: RefreshCw,
        colour: "text-info",
        label: "Syncing...",
        tooltip: "Syncing with cloud...",
        spin: true,
      };
    case "synced":
      return {
        icon: Check,
        colour: "text-success",
        label: "Synced",
        tooltip: `Last synced: ${s.last_sync_at || "just now"}`,
      };
    case "pending":
      return {
        icon: Upload,
        colour: "text-warning",
        label: `${s.pending_count} pending - click to sync`,
        tooltip: `${s.pending_count} changes pending - click to sync now`,
      };
    case "offline":
      return {
        icon: CloudOff,
        colour: "text-warning",
        label: `Offline (${s.pending_count} pending)`,
        tooltip: `Offline - ${s.pending_count} changes pending sync`,
      };
    case "error":
      return {
        icon: AlertCircle,
        colour: "text-error",
        label: "Sync error",
        tooltip: `Sync error: ${s.message || "Unknown error"}`,
      };
    default:
      return { icon: Check, colour: "text-success", label: "Synced", tooltip: "Synced - click to refresh" };
  }
}

export function SyncIndicator() {
  const { isCloud, syncStatus, triggerSync } = useSyncContext();
  if (!isCloud) return null;
  const { icon: Icon, colour, label, tooltip, spin } = presentStatus(syncStatus);
  return (
    <Tooltip content={tooltip} side="top">
      {/* The wrapper keeps the tooltip reachable while the button is disabled. */}
      <span className="block w-full">
        <Button
          variant="ghost"
          size="sm"
          className="w-full justify-start font-normal"
          disabled={syncStatus.state === "syncing"}
          onClick={() => void triggerSync()}
        >
          <Icon className={cn("size-3.5", colour, spin && "animate-spin")} />
          <span className="truncate">{label}</span>
        </Button>
      </span>
    </Tooltip>
  );
}
