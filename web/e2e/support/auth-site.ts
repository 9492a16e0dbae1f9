// A second export of the site for the sign-in journeys, built with stand-in
// backend settings that the static server swaps for a live test backend
// tenant as it serves each file. Rebuilt only when a source is newer.
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, statSync } from "node:fs";
import { join, resolve } from "node:path";

const WEB = resolve(__dirname, "../..");
export const E2E_OUT = join(WEB, "out-e2e");

export const STAND_INS = {
  backendUrl: "http://kolvex-e2e-backend.invalid",
  anonKey: "kolvex-e2e-anon-key",
  siteOrigin: "http://kolvex-e2e-site.invalid",
};

function newest(path: string): number {
  const st = statSync(path);
  if (!st.isDirectory()) return st.mtimeMs;
  let latest = st.mtimeMs;
  for (const entry of readdirSync(path)) {
    if (entry === "node_modules" || entry.startsWith(".")) continue;
    latest = Math.max(latest, newest(join(path, entry)));
  }
  return latest;
}

export function ensureE2eSite(): string {
  const stamp = join(E2E_OUT, "index.html");
  const sources = ["app", "features", "lib", "components", "public", "package-lock.json", "next.config.ts"]
    .map((p) => join(WEB, p))
    .filter(existsSync);
  const sourceTime = Math.max(...sources.map(newest));
  if (existsSync(stamp) && statSync(stamp).mtimeMs >= sourceTime) return E2E_OUT;
  execFileSync("node", ["scripts/fonts.mjs"], { cwd: WEB, stdio: "inherit" });
  execFileSync("npx", ["next", "build"], {
    cwd: WEB,
    stdio: "inherit",
    timeout: 900_000,
    env: {
      ...process.env,
      NEXT_TELEMETRY_DISABLED: "1",
      KOLVEX_WEB_OUT_DIR: "out-e2e",
      NEXT_PUBLIC_BACKEND_URL: STAND_INS.backendUrl,
      NEXT_PUBLIC_ANON_API_KEY: STAND_INS.anonKey,
      NEXT_PUBLIC_SITE_ORIGIN: STAND_INS.siteOrigin,
    },
  });
  return E2E_OUT;
}
