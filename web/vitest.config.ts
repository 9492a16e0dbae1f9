import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";
import { isCheckedRun } from "./test/native-build";

export default defineConfig({
  esbuild: { jsx: "automatic" },
  resolve: { alias: { "@": fileURLToPath(new URL(".", import.meta.url)) } },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./vitest.setup.ts"],
    include: ["**/*.test.{ts,tsx}"],
    exclude: ["node_modules/**", "out/**", ".next/**", "e2e/**"],
    css: false,
    // A focused test left in (it.only) would pass the run with the rest unrun.
    allowOnly: !isCheckedRun(),
  },
});
