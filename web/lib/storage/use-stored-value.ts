"use client";
// One stored value as a page hook: loaded when storage is ready and again
// when the adapter, the scope or the reload key changes; late replies of an
// older load dropped; a working copy that operations read and that each save
// replaces at once; writes that run one after another, so the store ends in
// the state the screen shows; and no writes on top of a read that failed,
// since a whole-value write built on nothing would overwrite what is stored.
import { useCallback, useEffect, useRef, useState } from "react";
import { wroteOk, type StorageAdapter, type StoredRead } from "./keys";

export type LoadResult<T> = { ok: true; value: T } | { ok: false; error?: unknown };

export interface StoredValueOptions<T> {
  storage: StorageAdapter;
  /** What the value belongs to (usually its key): a change reloads, and the older scope's value is not acted on. */
  scope: string;
  enabled: boolean;
  /** Any value whose change reloads (the sync's revalidation key). */
  reloadKey?: unknown;
  /** The value shown before the scope's first load. */
  initial: T;
  load(storage: StorageAdapter, scope: string): Promise<LoadResult<T>>;
  /** What the working copy becomes once a saved value has been drawn; unchanged by default. */
  settle?(value: T): T;
  onLoadError?(error: unknown): void;
}

export interface StoredValue<T> {
  /** The scope's value as last loaded or saved; `initial` until the scope has one. */
  value: T;
  /** A load has succeeded (never reset). */
  isLoaded: boolean;
  /** A load has ended, successfully or not (never reset). */
  loadEnded: boolean;
  /** `value` belongs to the current scope. */
  isCurrent: boolean;
  /** The current scope's last read, from the current adapter, succeeded, so saves are taken. */
  writable: boolean;
  /** The working copy: the latest saved value, also before it is drawn. */
  current(): T;
  /**
   * Makes `next` the value at once and queues `write` behind earlier writes.
   * Resolves true once it has been stored, false when it failed or was
   * refused (the scope is not loaded, or its last read failed). With
   * `afterWrite`, the value changes only once the write has succeeded.
   */
  save(next: T, write: (storage: StorageAdapter) => Promise<boolean | void>, options?: { afterWrite?: boolean }): Promise<boolean>;
}

interface Held<T> {
  scope: string;
  value: T;
  writable: boolean;
  /** The adapter the value was read from; another adapter's store is not written with it. */
  source: StorageAdapter;
}

export function useStoredValue<T>(options: StoredValueOptions<T>): StoredValue<T> {
  const { storage, scope, enabled, reloadKey } = options;
  const latest = useRef(options);
  latest.current = options;

  const [held, setHeld] = useState<Held<T> | null>(null);
  const [isLoaded, setLoaded] = useState(false);
  const [loadEnded, setLoadEnded] = useState(false);
  const working = useRef<Held<T> | null>(null);
  const writes = useRef<Promise<unknown>>(Promise.resolve());
  const generation = useRef(0);

  useEffect(() => {
    if (!enabled) return;
    const gen = ++generation.current;
    void (async () => {
      // Writes already queued land first, so this read sees them.
      await writes.current;
      let result: LoadResult<T>;
      try {
        result = await latest.current.load(storage, scope);
      } catch (error) {
        result = { ok: false, error };
      }
      if (gen !== generation.current) return;
      if (result.ok) {
        working.current = { scope, value: result.value, writable: true, source: storage };
        setLoaded(true);
      } else {
        latest.current.onLoadError?.(result.error);
        const before = working.current;
        working.current =
          before?.scope === scope
            ? { ...before, writable: false }
            : { scope, value: latest.current.initial, writable: false, source: storage };
      }
      setHeld(working.current);
      setLoadEnded(true);
    })();
    return () => {
      generation.current += 1;
    };
  }, [enabled, storage, scope, reloadKey]);

  // Once drawn, the working copy is what the hook settles the value to.
  useEffect(() => {
    const settle = latest.current.settle;
    if (held && settle && working.current?.value === held.value) working.current = { ...held, value: settle(held.value) };
  }, [held]);

  const save = useCallback(
    (next: T, write: (storage: StorageAdapter) => Promise<boolean | void>, options: { afterWrite?: boolean } = {}) => {
      const base = working.current;
      const target = latest.current.storage;
      if (!base || base.scope !== latest.current.scope || !base.writable || base.source !== target) return Promise.resolve(false);
      const show = () => {
        working.current = { ...(working.current ?? base), value: next };
        setHeld(working.current);
      };
      if (!options.afterWrite) show();
      const done = writes.current
        .then(() => write(target))
        .then(wroteOk, (error) => {
          console.error("Storage write failed:", error);
          return false;
        });
      writes.current = done;
      if (!options.afterWrite) return done;
      return done.then((ok) => {
        if (ok && working.current?.scope === base.scope) show();
        return ok;
      });
    },
    [],
  );

  const current = useCallback(() => {
    const w = working.current;
    return w && w.scope === latest.current.scope ? w.value : latest.current.initial;
  }, []);

  const isCurrent = held?.scope === scope;
  return {
    value: isCurrent ? held.value : options.initial,
    isLoaded,
    loadEnded,
    isCurrent,
    writable: isCurrent && held.writable && held.source === storage,
    current,
    save,
  };
}

/** One key's read: a failed read, nothing stored (null) or the value. */
export async function readKey<T>(storage: StorageAdapter, key: string, nullIsFailure: boolean): Promise<StoredRead<T>> {
  if (storage.read) return storage.read<T>(key);
  const value = await storage.get<T>(key);
  return value === null && nullIsFailure ? { ok: false } : { ok: true, value };
}

export interface StoredKeyOptions<T> {
  storage: StorageAdapter;
  key: string;
  enabled: boolean;
  reloadKey?: unknown;
  initial: T;
  /** Turns what is stored (null for nothing) into the value; may throw on a value it cannot use. */
  parse(stored: unknown): T;
  /**
   * Whether an adapter without `read` answers null only on failure (record
   * lists and mutes) or also for nothing stored.
   */
  nullIsFailure?: boolean;
  onLoadError?(error: unknown): void;
}

/** A value kept whole under one key. */
export function useStoredKey<T>(options: StoredKeyOptions<T>) {
  const { key, nullIsFailure = false } = options;
  const latest = useRef(options);
  latest.current = options;
  const stored = useStoredValue<T>({
    storage: options.storage,
    scope: key,
    enabled: options.enabled,
    reloadKey: options.reloadKey,
    initial: options.initial,
    onLoadError: options.onLoadError,
    load: async (storage, scope) => {
      const answer = await readKey(storage, scope, nullIsFailure);
      if (!answer.ok) return { ok: false };
      return { ok: true, value: latest.current.parse(answer.value) };
    },
  });
  const { save: saveValue } = stored;
  const save = useCallback(
    (next: T, options?: { afterWrite?: boolean }) => saveValue(next, (storage) => storage.set(key, next), options),
    [saveValue, key],
  );
  return { ...stored, save };
}
