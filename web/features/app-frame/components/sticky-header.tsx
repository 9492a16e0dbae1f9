"use client";
// The compact bar that appears at the top of the main column once it has
// scrolled past the page heading. It takes no height in the flow.
import { useState, type RefObject } from "react";
import type { ViewMode } from "@/features/navigation/types";
import { RefreshButton, ViewMenu, type SourceMenuProps } from "@/features/feed";
import { cn } from "@/lib/utils";
import { useScrolledPast } from "../hooks/use-scrolled-past";

export interface StickyHeaderProps extends SourceMenuProps {
  title: string;
  scrollRef: RefObject<HTMLElement | null>;
  threshold?: number;
  className?: string;
  onRefresh?(): void;
  isRefreshing?: boolean;
  disabled?: boolean;
  viewMode?: ViewMode;
  onViewChange?(mode: ViewMode): void;
}

export function StickyHeader(props: StickyHeaderProps) {
  const { title, scrollRef, threshold = 64, className, onRefresh, isRefreshing = false, disabled = false } = props;
  const { viewMode, onViewChange, sources, selectedSources, sourceFilterMode, onToggleSource, isSourceMuted } = props;
  const sourceProps: SourceMenuProps = { sources, selectedSources, sourceFilterMode, onToggleSource, isSourceMuted };
  const [sentinel, setSentinel] = useState<HTMLElement | null>(null);
  const shown = useScrolledPast(scrollRef, sentinel);
  if (!title) return null;
  return (
    <>
      {/* As tall as the threshold at the top of the column, taking no height in the flow. */}
      <div
        ref={setSentinel}
        aria-hidden
        data-testid="scroll-sentinel"
        className="pointer-events-none w-px"
        style={{ height: threshold, marginBottom: -threshold }}
      />
      {/* The layer is as tall as the bar and gives the height back with a
          negative margin: WebKit paints nothing of a zero-height sticky
          layer's overflow. It lets the pointer through to the list; the bar
          takes it while shown. */}
      <div className={cn("pointer-events-none sticky top-0 z-20 -mb-[65px] h-[65px]", className)}>
        <div
          data-testid="sticky-header"
          data-shown={shown}
          inert={!shown}
          aria-hidden={!shown}
          className={cn(
            "border-b bg-background transition-all duration-200",
            shown ? "pointer-events-auto translate-y-0 opacity-100" : "pointer-events-none -translate-y-2 opacity-0",
          )}
        >
          <div
            className={cn(
              "mx-auto flex h-16 items-center gap-2 px-6",
              viewMode === "titleOnly" ? "max-w-5xl" : "max-w-3xl",
            )}
          >
            <h2 className="flex-1 truncate text-sm font-semibold">{title}</h2>
            {viewMode && onViewChange && <ViewMenu viewMode={viewMode} onViewChange={onViewChange} {...sourceProps} />}
            {onRefresh && (
              <RefreshButton label="Refresh" spinning={isRefreshing} disabled={disabled} onClick={onRefresh} />
            )}
          </div>
        </div>
      </div>
    </>
  );
}
