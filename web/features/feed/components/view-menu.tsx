"use client";
import { Filter, LayoutGrid, List, Settings, Trash2 } from "lucide-react";
import { memo, useLayoutEffect, useRef, useState } from "react";
import type { ViewMode } from "@/features/navigation/types";
import {
  DropdownMenuCheckboxItem,
  DropdownMenuItem,
  DropdownMenuRadioGroup,
  DropdownMenuRadioItem,
  DropdownMenuSeparator,
  DropdownMenuSub,
  DropdownMenuSubContent,
  DropdownMenuSubTrigger,
} from "@/components/ui/dropdown-menu";
import { OptionsMenu } from "@/components/ui/options-menu";
import { cn } from "@/lib/utils";

/** The Sources submenu, shown when both `sources` and `onToggleSource` are given. */
export interface SourceMenuProps {
  sources?: string[];
  selectedSources?: string[];
  sourceFilterMode?: "all" | "none" | "some";
  onToggleSource?(name: string): void;
  isSourceMuted?(name: string): boolean;
}

export interface ViewMenuProps extends SourceMenuProps {
  viewMode: ViewMode;
  onViewChange(mode: ViewMode): void;
  onOpenSettings?(): void;
  onDeleteFeed?(): void;
}

/** k of "k/n": every source in mode "all", none in "none", the ticked ones in "some". */
export function selectedCount(mode: ViewMenuProps["sourceFilterMode"], total: number, selected: number): number {
  if (mode === "all") return total;
  if (mode === "none") return 0;
  return selected;
}

const sameList = (a?: string[], b?: string[]) =>
  a === b || (!!a && !!b && a.length === b.length && a.every((x, i) => x === b[i]));

/**
 * The page re-renders its header on every loaded page of items and hands the
 * menu new callbacks and source lists each time; the menu's tree renders
 * again only when what it shows changes, and its entries call the latest
 * callbacks.
 */
export function ViewMenu(props: ViewMenuProps) {
  const latest = useRef(props);
  useLayoutEffect(() => {
    latest.current = props;
  });
  const [calls] = useState(() => ({
    onViewChange: (mode: ViewMode) => latest.current.onViewChange(mode),
    onToggleSource: (name: string) => latest.current.onToggleSource?.(name),
    onOpenSettings: () => latest.current.onOpenSettings?.(),
    onDeleteFeed: () => latest.current.onDeleteFeed?.(),
  }));
  return (
    <ViewMenuTree
      viewMode={props.viewMode}
      onViewChange={calls.onViewChange}
      sources={props.sources}
      selectedSources={props.selectedSources}
      sourceFilterMode={props.sourceFilterMode}
      onToggleSource={props.onToggleSource && calls.onToggleSource}
      isSourceMuted={props.isSourceMuted}
      onOpenSettings={props.onOpenSettings && calls.onOpenSettings}
      onDeleteFeed={props.onDeleteFeed && calls.onDeleteFeed}
    />
  );
}

const ViewMenuTree = memo(
  function ViewMenuTree(props: ViewMenuProps) {
    const {
      viewMode,
      onViewChange,
      sources,
      selectedSources = [],
      sourceFilterMode = "all",
      onToggleSource,
      isSourceMuted,
    } = props;
    const checked = (name: string) =>
      sourceFilterMode === "all" || (sourceFilterMode === "some" && selectedSources.includes(name));
    return (
      <OptionsMenu className="w-48">
        <DropdownMenuSub>
          <DropdownMenuSubTrigger>
            <LayoutGrid />
            View
          </DropdownMenuSubTrigger>
          <DropdownMenuSubContent>
            <DropdownMenuRadioGroup value={viewMode} onValueChange={(v) => onViewChange(v as ViewMode)}>
              <DropdownMenuRadioItem value="magazine">
                <LayoutGrid />
                Magazine
              </DropdownMenuRadioItem>
              <DropdownMenuRadioItem value="titleOnly">
                <List />
                Title Only
              </DropdownMenuRadioItem>
            </DropdownMenuRadioGroup>
          </DropdownMenuSubContent>
        </DropdownMenuSub>
        {sources && onToggleSource && (
          <DropdownMenuSub>
            <DropdownMenuSubTrigger>
              <Filter />
              Sources
              <span className="ml-auto text-xs text-muted-foreground">
                {selectedCount(sourceFilterMode, sources.length, selectedSources.length)}/{sources.length}
              </span>
            </DropdownMenuSubTrigger>
            <DropdownMenuSubContent className="max-h-64 overflow-y-auto">
              {sources.length === 0 && (
                <div className="px-2 py-1.5 text-sm text-muted-foreground">No sources available</div>
              )}
              {sources.map((name) => (
                <DropdownMenuCheckboxItem
                  key={name}
                  checked={checked(name)}
                  // Stays open so several sources can be changed in a row.
                  onSelect={(e) => {
                    e.preventDefault();
                    onToggleSource(name);
                  }}
                  className={cn(isSourceMuted?.(name) && "line-through opacity-60")}
                >
                  {name}
                </DropdownMenuCheckboxItem>
              ))}
            </DropdownMenuSubContent>
          </DropdownMenuSub>
        )}
        {props.onOpenSettings && (
          <>
            <DropdownMenuSeparator />
            <DropdownMenuItem onSelect={props.onOpenSettings}>
              <Settings />
              Feed Settings
            </DropdownMenuItem>
          </>
        )}
        {props.onDeleteFeed && (
          <>
            <DropdownMenuSeparator />
            <DropdownMenuItem variant="destructive" onSelect={props.onDeleteFeed}>
              <Trash2 />
              Delete Feed
            </DropdownMenuItem>
          </>
        )}
      </OptionsMenu>
    );
  },
  (a, b) =>
    a.viewMode === b.viewMode &&
    a.onViewChange === b.onViewChange &&
    sameList(a.sources, b.sources) &&
    sameList(a.selectedSources, b.selectedSources) &&
    a.sourceFilterMode === b.sourceFilterMode &&
    a.onToggleSource === b.onToggleSource &&
    a.isSourceMuted === b.isSourceMuted &&
    a.onOpenSettings === b.onOpenSettings &&
    a.onDeleteFeed === b.onDeleteFeed,
);
