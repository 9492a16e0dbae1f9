import { defineConfig } from "@playwright/test";

// Page tests drive Debian's Chromium against the static export in web/out,
// served on loopback; no browser is ever downloaded.
export default defineConfig({
  testDir: "./e2e",
  outputDir: process.env.PLAYWRIGHT_OUTPUT_DIR ?? "/tmp/kolvex-playwright",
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
      ],
    },
  },
});
