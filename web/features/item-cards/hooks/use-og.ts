"use client";
import { useCallback, useEffect, useRef, useState } from "react";
import type { OgMetadata } from "@/lib/bridge/types";
import { getOgMetadata } from "../og-cache";

export function useOgMetadata(
  url: string | null,
  { enabled = true, skipIfExists }: { enabled?: boolean; skipIfExists?: string } = {},
) {
  const [data, setData] = useState<OgMetadata | null>(null);
  const [isLoading, setIsLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [isCached, setIsCached] = useState(false);
  // The URL whose answer may still change state; anything else is dropped.
  const currentUrl = useRef<string | null>(null);

  const lookup = useCallback(async (target: string) => {
    currentUrl.current = target;
    setIsLoading(true);
    setError(null);
    try {
      const answer = await getOgMetadata(target);
      if (currentUrl.current !== target) return;
      if (answer.success && answer.data) {
        setData(answer.data);
        setIsCached(answer.cached ?? false);
      } else {
        setError(answer.error || "Failed to fetch metadata");
        setData(null);
      }
    } catch (e) {
      if (currentUrl.current !== target) return;
      setError(e instanceof Error ? e.message : "Unknown error");
      setData(null);
    }
    setIsLoading(false);
  }, []);

  useEffect(() => {
    setData(null);
    setError(null);
    setIsCached(false);
    if (enabled && url && !skipIfExists) void lookup(url);
    else {
      currentUrl.current = null;
      setIsLoading(false);
    }
    return () => {
      currentUrl.current = null;
    };
  }, [url, enabled, skipIfExists, lookup]);

  const refetch = useCallback(() => {
    if (url) void lookup(url);
  }, [url, lookup]);

  return { data, isLoading, error, isCached, refetch };
}

/**
 * The page's Open Graph image: undefined while looking up or when there is
 * none. Holds the image only, so a card re-renders when one arrives and not
 * for the lookup's progress or a page without an image.
 */
export function useOgImage(url: string | null, skipIfExists?: string): string | undefined {
  const [found, setFound] = useState<{ url: string; image: string } | null>(null);
  useEffect(() => {
    if (!url || skipIfExists) return;
    let live = true;
    void getOgMetadata(url).then((answer) => {
      const image = answer.success ? answer.data?.image : undefined;
      if (live && image) setFound({ url, image });
    });
    return () => {
      live = false;
    };
  }, [url, skipIfExists]);
  if (skipIfExists) return skipIfExists;
  return found?.url === url ? found.image : undefined;
}
