// The reader's pictures: the hero above the text and up to three more below it.
import { extractContentImages, imageKey, primaryImage } from "@/features/item-cards/images";

interface ReaderImageSource {
  imageUrl?: string;
  imageExtraction?: string;
  /** Content with its related-story blocks already removed. */
  cleaned: string | null;
}

/** The hero's first choice: the item's own picture, else its first content image. */
export function readerPrimaryImage({ imageUrl, imageExtraction, cleaned }: ReaderImageSource): string | null {
  return primaryImage({ imageUrl, imageExtraction, content: cleaned ?? undefined });
}

/** The hero shown: the Open Graph image once the primary one failed, else the primary, else the Open Graph one. */
export function heroUrl(primary: string | null, primaryFailed: boolean, ogImage: string | undefined): string | null {
  if (primaryFailed) return ogImage ?? null;
  return primary ?? ogImage ?? null;
}

/**
 * The gallery: content images other than the item's own picture (first three),
 * or without one, the second to fourth, since the first is the hero.
 */
export function galleryImages({ imageUrl, cleaned }: ReaderImageSource): string[] {
  const images = extractContentImages(cleaned);
  if (!imageUrl) return images.slice(1, 4);
  const own = imageKey(imageUrl);
  return images.filter((url) => imageKey(url) !== own).slice(0, 3);
}
