"use client";
// The pieces around a feed list: muted chips, the newer-items pill, the
// loading skeleton and the selection's read button.
import { ArrowUp, Bookmark, CheckCheck, Square, X } from "lucide-react";
import type { MuteLists } from "@/lib/storage/records";
import type { ViewMode } from "@/features/navigation/types";
import { Button } from "@/components/ui/button";
import { Tooltip } from "@/components/ui/tooltip";
import { plural } from "@/features/item-cards/dates";

export function MutedChips({
  mutes,
  onUnmuteSource,
  onUnmutePhrase,
}: {
  mutes: MuteLists;
  onUnmuteSource(id: string): void;
  onUnmutePhrase(id: string): void;
}) {
  if (mutes.sources.length === 0 && mutes.phrases.length === 0) return null;
  const chip =
    "group inline-flex items-center gap-1 rounded-full border px-2 py-0.5 text-xs hover:border-destructive hover:text-destructive";
  return (
    <div className="mb-4 flex flex-wrap gap-2" data-testid="muted-chips">
      {mutes.sources.map((s) => (
        <button key={s.id} type="button" className={chip} onClick={() => onUnmuteSource(s.id)}>
          <span className="text-muted-foreground group-hover:text-destructive">Muted:</span> {s.sourceName}
          <X className="hidden size-3 group-hover:block" />
        </button>
      ))}
      {mutes.phrases.map((p) => (
        <button key={p.id} type="button" className={chip} onClick={() => onUnmutePhrase(p.id)}>
          <span className="text-muted-foreground group-hover:text-destructive">Muted:</span> &quot;{p.phrase}&quot;
          <X className="hidden size-3 group-hover:block" />
        </button>
      ))}
    </div>
  );
}

export function NewItemsPill({ count, onRefresh }: { count: number; onRefresh(): void }) {
  if (count <= 0) return null;
  return (
    <div className="pointer-events-none sticky top-4 z-30 mb-4 flex justify-center">
      <Button size="sm" className="pointer-events-auto rounded-full shadow-lg" onClick={onRefresh}>
        <ArrowUp />
        {plural(count, "new item")}
      </Button>
    </div>
  );
}

export function FeedSkeleton({ viewMode, count = 8 }: { viewMode: ViewMode; count?: number }) {
  if (viewMode === "titleOnly") {
    return (
      <div data-testid="feed-skeleton" className="animate-pulse">
        {Array.from({ length: count * 4 }, (_, i) => (
          <div key={i} className="flex h-9 items-center gap-2 px-1">
            <Square className="size-4 text-muted" />
            <Bookmark className="size-4 text-muted" />
            <div className="h-3 flex-1 rounded bg-muted" />
            <div className="h-3 w-8 rounded bg-muted" />
          </div>
        ))}
      </div>
    );
  }
  return (
    <div data-testid="feed-skeleton" className="flex animate-pulse flex-col gap-4">
      {Array.from({ length: count }, (_, i) => (
        <div key={i} className="flex gap-4 rounded-lg border p-3">
          <div className="h-20 w-[120px] shrink-0 rounded-md bg-muted" />
          <div className="flex-1 space-y-2">
            <div className="h-4 w-4/5 rounded bg-muted" />
            <div className="h-4 w-3/5 rounded bg-muted" />
            <div className="h-3 w-full rounded bg-muted" />
            <div className="h-3 w-5/6 rounded bg-muted" />
            <div className="flex gap-2">
              <div className="h-4 w-16 rounded-full bg-muted" />
              <div className="h-4 w-10 rounded bg-muted" />
            </div>
          </div>
          <div className="flex gap-1">
            {[0, 1, 2].map((k) => (
              <div key={k} className="size-9 rounded-full bg-muted" />
            ))}
          </div>
        </div>
      ))}
    </div>
  );
}

export function selectionLabels(count: number, allRead: boolean) {
  const state = allRead ? "unread" : "read";
  return { label: `Mark selected as ${state}`, tooltip: `Mark ${count} selected as ${state}` };
}

export function SelectionButton({
  viewMode,
  selectedCount,
  allSelectedAreRead,
  onToggle,
}: {
  viewMode: ViewMode;
  selectedCount: number;
  allSelectedAreRead: boolean;
  onToggle(): void;
}) {
  if (viewMode !== "titleOnly" || selectedCount === 0) return null;
  const { label, tooltip } = selectionLabels(selectedCount, allSelectedAreRead);
  return (
    <Tooltip content={tooltip}>
      <Button variant="ghost" size="icon-sm" aria-label={label} onClick={onToggle}>
        <CheckCheck />
      </Button>
    </Tooltip>
  );
}
