import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { defineConfig } from "@playwright/test";
import { OFFLINE_CHROMIUM_ARGS } from "./e2e/support/offline";
import { isCheckedRun } from "./test/native-build";

// Each run writes its results apart, so runs from several checkouts or build
// directories at once never clear each other's. Set here, the variable
// reaches the workers, which read this file again.
process.env.PLAYWRIGHT_OUTPUT_DIR ||= mkdtempSync(join(tmpdir(), "kolvex-playwright-"));

// Page tests drive Debian's Chromium against the static export in web/out,
// served on loopback; no browser is ever downloaded, and nothing it fetches
// leaves the machine (e2e/support/offline.ts).
export default defineConfig({
  testDir: "./e2e",
  outputDir: process.env.PLAYWRIGHT_OUTPUT_DIR,
  // A focused test left in (test.only) would pass the run with the rest unrun.
  forbidOnly: isCheckedRun(),
  timeout: 60_000,
  // Every load of the application page passes the start-up splash, which
  // waits for the stores and the first page of Music; a loaded two-core
  // machine takes longer than the default 5 s for that.
  expect: { timeout: 15_000 },
  workers: 2,
  reporter: [["list"]],
  use: {
    browserName: "chromium",
    launchOptions: {
      executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--no-first-run",
        ...OFFLINE_CHROMIUM_ARGS,
      ],
    },
  },
});
