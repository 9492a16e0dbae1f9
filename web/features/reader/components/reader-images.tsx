"use client";
// The hero above the text and the gallery below it.
import { useState } from "react";
import { useOgMetadata } from "@/features/item-cards/shared";
import { heroUrl } from "../images";
import { linkForLog } from "@/lib/log";

/**
 * The hero: the primary image, falling back once to the page's Open Graph
 * image; the lookup runs only while the panel is open and wants it. Its
 * state belongs to one item: the panel is keyed by the item's id.
 */
export function useHero({ link, primary, open }: { link: string; primary: string | null; open: boolean }) {
  const [primaryFailed, setPrimaryFailed] = useState(false);
  const [heroSettledUrl, setHeroSettledUrl] = useState<string | null>(null);
  const [failedUrl, setFailedUrl] = useState<string | null>(null);

  const wantOg = open && (!primary || primaryFailed);
  const og = useOgMetadata(wantOg ? link : null, { enabled: wantOg });
  const url = heroUrl(primary, primaryFailed, og.data?.image);
  return {
    url,
    shown: url !== null || (og.isLoading && !primary),
    settled: url !== null && heroSettledUrl === url,
    hidden: url !== null && failedUrl === url,
    onLoad: () => setHeroSettledUrl(url),
    onError: () => {
      if (url) console.warn(`[Reader] Image failed to load: ${linkForLog(url)}`);
      if (primary && !primaryFailed) {
        setPrimaryFailed(true);
        return;
      }
      setFailedUrl(url);
      setHeroSettledUrl(url);
    },
  };
}

export type Hero = ReturnType<typeof useHero>;

export function ReaderHero({ hero }: { hero: Hero }) {
  if (!hero.shown) return null;
  return (
    <div data-testid="reader-hero" className="relative overflow-hidden rounded-md">
      {!hero.settled && (
        <div
          data-testid="hero-placeholder"
          className="aspect-video max-h-[300px] w-full animate-pulse rounded-md bg-muted"
        />
      )}
      {hero.url && !hero.hidden && (
        <img
          key={hero.url}
          src={hero.url}
          alt=""
          className={
            hero.settled
              ? "max-h-[300px] w-full object-cover"
              : "invisible absolute inset-0 max-h-[300px] w-full object-cover"
          }
          onLoad={hero.onLoad}
          onError={hero.onError}
        />
      )}
    </div>
  );
}

function GalleryImage({ url }: { url: string }) {
  const [failed, setFailed] = useState(false);
  if (failed) return null;
  return (
    <div data-testid="gallery-image" className="overflow-hidden rounded-md">
      <img
        src={url}
        alt=""
        loading="lazy"
        className="max-h-[240px] w-full object-cover"
        onError={() => {
          console.warn(`[Reader] Image failed to load: ${linkForLog(url)}`);
          setFailed(true);
        }}
      />
    </div>
  );
}

export function ReaderGallery({ images }: { images: string[] }) {
  if (images.length === 0) return null;
  return (
    <div data-testid="reader-gallery" className="space-y-3">
      {images.map((url) => (
        <GalleryImage key={url} url={url} />
      ))}
    </div>
  );
}
