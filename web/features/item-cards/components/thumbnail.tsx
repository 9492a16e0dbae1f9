"use client";
// A card's picture: its own or content image first, the page's Open Graph
// image once the card has been on screen and the first choice is missing or
// broken.
import { useMemo, useState } from "react";
import { cn } from "@/lib/utils";
import { useOgImage } from "../hooks/use-og";
import { useSeenOnce } from "../hooks/use-seen-once";
import { primaryImage } from "../images";

interface ThumbnailItem {
  id: string;
  link: string;
  imageUrl?: string;
  imageExtraction?: string;
  content?: string;
}

const shownImage = "absolute inset-0 size-full object-cover transition-opacity opacity-100";
const hiddenImage = "absolute inset-0 size-full object-cover transition-opacity opacity-0";

export function useThumbnail(item: ThumbnailItem, primaryRule: (item: ThumbnailItem) => string | null = primaryImage) {
  const { ref, seen } = useSeenOnce();
  const primary = useMemo(() => primaryRule(item), [item, primaryRule]);
  // Each outcome names what it is about, so a new item or picture starts
  // afresh in the render that brings it, with no effect to reset it.
  const [primaryFailedFor, setPrimaryFailedFor] = useState<string>();
  const primaryFailed = primaryFailedFor === item.id;

  const wantOg = seen && (!primary || primaryFailed);
  const ogImage = useOgImage(wantOg ? item.link : null);
  const displayed = primaryFailed ? ogImage : (primary ?? ogImage);

  const [outcome, setOutcome] = useState<{ src: string; failed: boolean }>();
  const settled = outcome !== undefined && outcome.src === displayed;
  const loaded = settled && !outcome.failed;
  const failed = settled && outcome.failed;

  return {
    ref,
    displayed,
    placeholder: (wantOg && !ogImage) || !displayed || (!loaded && !failed),
    imageClass: loaded ? shownImage : hiddenImage,
    onLoad: () => displayed && setOutcome({ src: displayed, failed: false }),
    onError: () => {
      if (displayed) setOutcome({ src: displayed, failed: true });
      if (primary && !primaryFailed && displayed === primary) setPrimaryFailedFor(item.id);
    },
  };
}

export type Thumbnail = ReturnType<typeof useThumbnail>;

/** `observed`: the box itself is what must come into view, when no element around it carries `thumb.ref`. */
export function ThumbnailBox({
  thumb,
  className,
  observed,
}: {
  thumb: Thumbnail;
  className?: string;
  observed?: boolean;
}) {
  return (
    <div
      ref={observed ? thumb.ref : undefined}
      className={cn("relative h-20 w-[120px] shrink-0 overflow-hidden rounded-md bg-muted", className)}
    >
      {thumb.placeholder && (
        <div data-testid="thumbnail-placeholder" className="absolute inset-0 animate-pulse bg-muted" />
      )}
      {thumb.displayed && (
        // A plain img: the static export has no image optimisation to go through.
        <img
          src={thumb.displayed}
          alt=""
          loading="lazy"
          decoding="async"
          className={thumb.imageClass}
          onLoad={thumb.onLoad}
          onError={thumb.onError}
        />
      )}
    </div>
  );
}
