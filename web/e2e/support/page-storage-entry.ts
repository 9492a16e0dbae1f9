// Loaded into the application page by the page tests: exposes the real
// storage adapters so a test can drive them inside the browser.
import { dbGet } from "@/lib/bridge/native-bridge";
import { localAdapter, syncAdapter } from "@/lib/storage/desktop-adapters";
import { STORAGE_KEYS } from "@/lib/storage/keys";

(window as unknown as Record<string, unknown>).__storage = { localAdapter, syncAdapter, STORAGE_KEYS, dbGet };
