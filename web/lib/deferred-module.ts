"use client";
// Code a page does not need for its first render stays out of its first
// scripts: it loads once, when first wanted, and every user shares that load.
import { useEffect, useState } from "react";

export interface DeferredModule<T> {
  /** Starts the load, once (again after a failure), and answers it. */
  load(): Promise<T>;
  /** The module once it has loaded. */
  loaded(): T | undefined;
}

export function deferredModule<T>(importer: () => Promise<T>): DeferredModule<T> {
  let value: T | undefined;
  let pending: Promise<T> | null = null;
  return {
    load() {
      pending ??= importer().then(
        (module) => (value = module),
        (error: unknown) => {
          pending = null;
          throw error;
        },
      );
      return pending;
    },
    loaded: () => value,
  };
}

/** The module once `wanted` has been true and it has loaded; undefined until then. */
export function useDeferredModule<T>(module: DeferredModule<T>, wanted: boolean): T | undefined {
  const [value, setValue] = useState(module.loaded);
  const current = value ?? module.loaded();
  useEffect(() => {
    if (!wanted || current) return;
    let live = true;
    module.load().then(
      (loaded) => live && setValue(() => loaded),
      (error: unknown) => console.error("Failed to load a part of the page:", error),
    );
    return () => {
      live = false;
    };
  }, [module, wanted, current]);
  return current;
}
