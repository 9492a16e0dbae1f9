"use client";
// A category's muted sources and phrases. The lists carry the category they
// were loaded for and are not acted on for another one; a failed read keeps
// what was known and takes no writes, since a write replaces the category's
// whole set of mutes.
import { useCallback, useMemo } from "react";
import { getMutesKey } from "@/lib/storage/keys";
import type { MuteLists, MutedPhrase, MutedSource } from "@/lib/storage/records";
import { useStoredKey } from "@/lib/storage/use-stored-value";
import { useSyncContext } from "@/features/sync/sync-context";
import { newRecordId } from "./ids";
import { nowIso, recordsOf, text } from "./records";

const EMPTY: MuteLists = { sources: [], phrases: [] };

export function readMuteLists(stored: unknown): MuteLists {
  const lists = (stored && typeof stored === "object" ? stored : {}) as Record<string, unknown>;
  return {
    sources: recordsOf(lists.sources).map((s) => ({ ...s, id: text(s.id), sourceName: text(s.sourceName) }) as MutedSource),
    phrases: recordsOf(lists.phrases).map((p) => ({ ...p, id: text(p.id), phrase: text(p.phrase) }) as MutedPhrase),
  };
}

/** Whether the lower-cased title and snippet contain a phrase, itself lower-cased; an empty phrase hides nothing. */
export function matchesPhrase(mutes: MuteLists, title: string, snippet: string): boolean {
  const phrases = mutes.phrases.map((p) => p.phrase.toLowerCase()).filter((p) => p !== "");
  if (phrases.length === 0) return false;
  const haystack = `${title} ${snippet}`.toLowerCase();
  return phrases.some((p) => haystack.includes(p));
}

export function useMutes(category: string) {
  const { storage, isReady, revalidationKey } = useSyncContext();
  const stored = useStoredKey<MuteLists>({
    storage,
    key: getMutesKey(category),
    enabled: isReady,
    reloadKey: revalidationKey,
    initial: EMPTY,
    parse: readMuteLists,
    // The adapters answer empty lists when nothing is stored.
    nullIsFailure: true,
    onLoadError: (error) => console.error("[useMutes] Failed to load mutes:", error),
  });
  const { save, current } = stored;
  const mutes = stored.value;
  const mutedNames = useMemo(() => new Set(mutes.sources.map((s) => s.sourceName)), [mutes]);

  const muteSource = useCallback(
    (name: string) => {
      const entry: MutedSource = { id: newRecordId(), sourceName: name, category, mutedAt: nowIso() };
      const lists = current();
      return save({ ...lists, sources: [...lists.sources, entry] });
    },
    [category, current, save],
  );
  const unmuteSource = useCallback(
    (id: string) => {
      const lists = current();
      return save({ ...lists, sources: lists.sources.filter((s) => s.id !== id) });
    },
    [current, save],
  );
  const unmutePhrase = useCallback(
    (id: string) => {
      const lists = current();
      return save({ ...lists, phrases: lists.phrases.filter((p) => p.id !== id) });
    },
    [current, save],
  );

  return {
    mutes,
    isCurrent: stored.isCurrent,
    isLoaded: stored.loadEnded,
    /** False while the category's last read failed: mutes are then not changed. */
    writable: stored.writable,
    muteSource,
    unmuteSource,
    unmutePhrase,
    isSourceMuted: useCallback((name: string) => mutedNames.has(name), [mutedNames]),
    matchesMutedPhrase: useCallback((title: string, snippet: string) => matchesPhrase(mutes, title, snippet), [mutes]),
  };
}
