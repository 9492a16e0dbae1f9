// Loaded into the application page by the page tests: exposes the real
// storage adapters so a test can drive them inside the browser.
import { dbGet } from "@/lib/bridge/native-bridge";
import { localAdapter, syncAdapter } from "@/lib/storage/desktop-adapters";
import { STORAGE_KEYS } from "@/lib/storage/keys";

const storage = { localAdapter, syncAdapter, STORAGE_KEYS, dbGet };
/** What a page test finds at `window.__storage`. */
export type PageStorage = typeof storage;

(window as unknown as { __storage: PageStorage }).__storage = storage;
