// A second export of the site for the sign-in tests, built into out-e2e with
// stand-in backend settings; tests replace the stand-ins with a live test
// backend's as they serve or pack the files. Rebuilt only when a source is
// newer than the export.
//
//   node scripts/e2e-site.mjs build
//   node scripts/e2e-site.mjs instantiate DEST BACKEND_URL ANON_KEY_FILE SITE_ORIGIN
import { execFileSync } from "node:child_process";
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { dirname, extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const WEB = resolve(dirname(fileURLToPath(import.meta.url)), "..");
export const E2E_OUT = join(WEB, "out-e2e");
export const STAND_INS = JSON.parse(readFileSync(join(WEB, "scripts/e2e-stand-ins.json"), "utf8"));

function newest(path) {
  const st = statSync(path);
  if (!st.isDirectory()) return st.mtimeMs;
  let latest = st.mtimeMs;
  for (const entry of readdirSync(path)) {
    if (entry === "node_modules" || entry.startsWith(".") || entry === "fonts.generated.css") continue;
    latest = Math.max(latest, newest(join(path, entry)));
  }
  return latest;
}

// One build at a time, this export's or the product's (tools/build-web.sh):
// builds at once in one checkout overwrite each other's files, and the window
// test's build step and the page tests may both ask for this export. The
// lock is flock(1)'s, which the kernel drops when its holders die.
const LOCK = join(WEB, ".web-build.lock");

export function ensureE2eSite() {
  if (process.env.KOLVEX_E2E_SITE_LOCKED === LOCK) return buildIfStale();
  try {
    execFileSync("flock", ["--wait", "1200", LOCK, process.execPath, fileURLToPath(import.meta.url), "build"], {
      stdio: "inherit",
      env: { ...process.env, KOLVEX_E2E_SITE_LOCKED: LOCK },
    });
  } catch (error) {
    throw new Error(`the sign-in site's build failed or ${LOCK} stayed held for 20 minutes`, { cause: error });
  }
  return E2E_OUT;
}

function buildIfStale() {
  const stamp = join(E2E_OUT, "index.html");
  const sources = ["app", "features", "lib", "components", "package-lock.json", "next.config.ts"]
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

export function replaceStandIns(text, { backendUrl, anonKey, siteOrigin }) {
  return text
    .split(STAND_INS.backendUrl)
    .join(backendUrl)
    .split(STAND_INS.anonKey)
    .join(anonKey)
    .split(STAND_INS.siteOrigin)
    .join(siteOrigin);
}

/** Copies the export to `dest` with the stand-ins replaced in scripts and pages. */
export function instantiate(dest, settings) {
  rmSync(dest, { recursive: true, force: true });
  mkdirSync(dest, { recursive: true });
  cpSync(E2E_OUT, dest, { recursive: true });
  const walk = (dir) => {
    for (const entry of readdirSync(dir)) {
      const path = join(dir, entry);
      if (statSync(path).isDirectory()) walk(path);
      else if ([".js", ".html", ".txt"].includes(extname(path)))
        writeFileSync(path, replaceStandIns(readFileSync(path, "utf8"), settings));
    }
  };
  walk(dest);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [command, ...args] = process.argv.slice(2);
  if (command === "build") ensureE2eSite();
  else if (command === "instantiate" && args.length === 4) {
    ensureE2eSite();
    const [dest, backendUrl, keyFile, siteOrigin] = args;
    instantiate(dest, { backendUrl, anonKey: readFileSync(keyFile, "utf8").trim(), siteOrigin });
  } else {
    console.error("usage: e2e-site.mjs build | instantiate DEST BACKEND_URL ANON_KEY_FILE SITE_ORIGIN");
    process.exit(2);
  }
}
