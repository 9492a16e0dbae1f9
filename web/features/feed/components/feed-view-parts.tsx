"use client";
// What the category and custom feed views have alike: the heading row with
// the selection button, the options menu and refresh, and the error and
// empty lines under it.
import { RefreshCw } from "lucide-react";
import type { ReactNode } from "react";
import type { FeedItem } from "@/lib/bridge/types";
import type { ViewMode } from "@/features/navigation/types";
import { Button } from "@/components/ui/button";
import { cn } from "@/lib/utils";
import { SelectionButton } from "./small-parts";
import { ViewMenu, type ViewMenuProps } from "./view-menu";

/** The props both feed views take. */
export interface FeedViewProps {
  items: FeedItem[];
  loading: boolean;
  error: string | null;
  viewMode: ViewMode;
  selectedItemIds: Set<string>;
  allSelectedAreRead: boolean;
  onRefresh(): void;
  onViewChange(mode: ViewMode): void;
  onToggleSelectedReadStatus(): void;
}

/** A refresh icon button that spins while `spinning`. */
export function RefreshButton({
  label,
  spinning,
  disabled,
  onClick,
}: {
  label: string;
  spinning: boolean;
  disabled: boolean;
  onClick(): void;
}) {
  return (
    <Button variant="ghost" size="icon-sm" aria-label={label} disabled={disabled} onClick={onClick}>
      <RefreshCw className={cn(spinning && "animate-spin")} />
    </Button>
  );
}

export function FeedViewHeader({
  view,
  title,
  refreshLabel,
  menu,
  className,
}: {
  view: FeedViewProps;
  title: string;
  refreshLabel: string;
  /** The menu's entries besides the view mode. */
  menu: Omit<ViewMenuProps, "viewMode" | "onViewChange">;
  className: string;
}) {
  return (
    <header className={cn("flex items-center gap-2", className)}>
      <h1 className="flex-1 truncate text-2xl font-bold tracking-tight">{title}</h1>
      <SelectionButton
        viewMode={view.viewMode}
        selectedCount={view.selectedItemIds.size}
        allSelectedAreRead={view.allSelectedAreRead}
        onToggle={view.onToggleSelectedReadStatus}
      />
      <ViewMenu viewMode={view.viewMode} onViewChange={view.onViewChange} {...menu} />
      <RefreshButton label={refreshLabel} spinning={view.loading} disabled={view.loading} onClick={view.onRefresh} />
    </header>
  );
}

export function FeedError({ error }: { error: string }) {
  return <p className="py-4 text-center text-destructive">Error: {error}</p>;
}

export function FeedEmpty({ children }: { children: ReactNode }) {
  return <p className="py-12 text-center text-muted-foreground">{children}</p>;
}
