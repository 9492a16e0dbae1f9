// The page's cache of Open Graph lookups, keyed by the exact page URL.
// Failures are kept too, so a page without metadata is asked once an hour.
import { invoke } from "@/lib/bridge/native-bridge";
import type { OgMetadataResult } from "@/lib/bridge/types";

export const OG_TTL_MS = 3_600_000;
export const OG_MAX_ENTRIES = 500;

export type OgLookup = OgMetadataResult & { cached?: boolean };

interface Entry {
  result: OgMetadataResult;
  timestamp: number;
}

const cache = new Map<string, Entry>();

export async function fetchOgMetadataNative(url: string): Promise<OgMetadataResult> {
  try {
    return await invoke("fetch_og_metadata", { url });
  } catch (error) {
    return {
      success: false,
      error: error instanceof Error ? error.message : typeof error === "string" ? error : "Desktop command failed",
    };
  }
}

function store(url: string, result: OgMetadataResult, now: number) {
  for (const [key, entry] of cache) if (now - entry.timestamp > OG_TTL_MS) cache.delete(key);
  if (cache.size > OG_MAX_ENTRIES) {
    const oldest = [...cache.entries()].sort((a, b) => a[1].timestamp - b[1].timestamp);
    for (const [key] of oldest.slice(0, cache.size - OG_MAX_ENTRIES)) cache.delete(key);
  }
  cache.set(url, { result, timestamp: now });
}

export async function getOgMetadata(url: string, now: () => number = Date.now): Promise<OgLookup> {
  const hit = cache.get(url);
  if (hit) {
    if (now() - hit.timestamp <= OG_TTL_MS) return { ...hit.result, cached: true };
    cache.delete(url);
  }
  let result: OgMetadataResult;
  try {
    result = await fetchOgMetadataNative(url);
  } catch (error) {
    result = { success: false, error: error instanceof Error ? error.message : "Unknown error" };
  }
  store(url, result, now());
  return result;
}

/** For tests: forget every entry. */
export function clearOgCache() {
  cache.clear();
}

export function ogCacheSize() {
  return cache.size;
}
