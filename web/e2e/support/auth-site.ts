// The sign-in journeys' export (scripts/e2e-site.mjs), with the stand-in
// settings it was built with.
import { execFileSync } from "node:child_process";
import { join, resolve } from "node:path";
import standIns from "../../scripts/e2e-stand-ins.json";

const WEB = resolve(__dirname, "../..");
export const STAND_INS = standIns;

/** Builds the export when a source is newer; answers its folder. */
export function ensureE2eSite(): string {
  execFileSync("node", ["scripts/e2e-site.mjs", "build"], { cwd: WEB, stdio: "inherit", timeout: 900_000 });
  return join(WEB, "out-e2e");
}
