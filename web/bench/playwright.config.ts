import { defineConfig } from "@playwright/test";
import base from "../playwright.config";

// The feed-list benchmark: one worker, so nothing else competes for the CPU.
export default defineConfig({ ...base, testDir: ".", testMatch: /.*\.bench\.ts/, workers: 1, timeout: 600_000 });
