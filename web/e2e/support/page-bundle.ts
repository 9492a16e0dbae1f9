import { build } from "esbuild";
import type { Page } from "@playwright/test";
import { resolve } from "node:path";

let bundle: Promise<string> | undefined;

/** The storage adapters' own source, bundled for the browser once per worker. */
function storageBundle(): Promise<string> {
  bundle ??= build({
    entryPoints: [resolve(__dirname, "page-storage-entry.ts")],
    bundle: true,
    write: false,
    format: "iife",
    platform: "browser",
    target: "chrome120",
    alias: { "@": resolve(__dirname, "../..") },
  }).then((result) => result.outputFiles[0].text);
  return bundle;
}

export async function loadStorageAdapters(page: Page): Promise<void> {
  await page.addScriptTag({ content: await storageBundle() });
}
