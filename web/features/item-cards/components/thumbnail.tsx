"use client";
// A card's picture: its own or content image first, the page's Open Graph
// image once the card has been on screen and the first choice is missing or
// broken.
import { useEffect, useMemo, useState } from "react";
import { useInView } from "react-intersection-observer";
import { cn } from "@/lib/utils";
import { useOgImage } from "../hooks/use-og";
import { primaryImage } from "../images";

interface ThumbnailItem {
  id: string;
  link: string;
  imageUrl?: string;
  imageExtraction?: string;
  content?: string;
}

export function useThumbnail(item: ThumbnailItem, primaryRule: (item: ThumbnailItem) => string | null = primaryImage) {
  const { ref, inView: seen } = useInView({ threshold: 0.1, triggerOnce: true });
  const primary = useMemo(() => primaryRule(item), [item, primaryRule]);
  const [primaryFailed, setPrimaryFailed] = useState(false);
  useEffect(() => setPrimaryFailed(false), [item.id]);

  const wantOg = seen && (!primary || primaryFailed);
  const ogImage = useOgImage(wantOg ? item.link : null);
  const displayed = primaryFailed ? ogImage : (primary ?? ogImage);

  const [loaded, setLoaded] = useState(false);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    setLoaded(false);
    setFailed(false);
  }, [displayed]);

  return {
    ref,
    displayed,
    placeholder: (wantOg && !ogImage) || !displayed || (!loaded && !failed),
    imageClass: cn(
      "absolute inset-0 size-full object-cover transition-opacity",
      loaded && !failed ? "opacity-100" : "opacity-0",
    ),
    onLoad: () => setLoaded(true),
    onError: () => {
      setFailed(true);
      if (primary && !primaryFailed && displayed === primary) setPrimaryFailed(true);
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
