// Starts the real core's test server (`kolvexctl serve`) on loopback with a
// fresh data directory, and stops it again.
import { spawn, type ChildProcess } from "node:child_process";
import { execFile } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import type { TestInfo } from "@playwright/test";
import { KOLVEXCTL as KOLVEXCTL_PROGRAM, skipWithout } from "../../test/native-build";
import { DEAD_ORIGIN, offlineEnv } from "./offline";

export const KOLVEXCTL = KOLVEXCTL_PROGRAM.path;

/**
 * For a test that needs the core: skips it when kolvexctl is not built, or
 * fails it where a run may not skip (make test, CI).
 */
export function requireKolvexctl(testInfo: TestInfo): void {
  const why = skipWithout(KOLVEXCTL_PROGRAM);
  testInfo.skip(why !== false, why || undefined);
}

export interface CoreServer {
  url: string;
  dataDir: string;
  stop(): Promise<void>;
}

/**
 * `extraArgs` go to `kolvexctl serve`, e.g. ["--feed-origin", url]. Without a
 * feed origin or a backend (--rest-url) the core reads its built-in sources or
 * syncs with a dead loopback address, and it reaches nothing beyond loopback
 * either way (./offline).
 */
export async function startCore(extraArgs: string[] = []): Promise<CoreServer> {
  const dataDir = mkdtempSync(join(tmpdir(), "kolvex-web-"));
  const feedOrigin = extraArgs.includes("--feed-origin") ? [] : ["--feed-origin", DEAD_ORIGIN];
  const backend = extraArgs.includes("--rest-url")
    ? []
    : ["--rest-url", `${DEAD_ORIGIN}/rest/v1/`, "--anon-key", "none"];
  const args = ["serve", "--data-dir", dataDir, "--port", "0", ...feedOrigin, ...backend, ...extraArgs];
  const child: ChildProcess = spawn(KOLVEXCTL, args, { stdio: ["ignore", "pipe", "pipe"], env: offlineEnv() });
  let stderr = "";
  child.stderr!.on("data", (chunk) => (stderr += chunk));
  const url = await new Promise<string>((ok, fail) => {
    let out = "";
    const timer = setTimeout(() => fail(new Error(`kolvexctl serve did not start: ${stderr}`)), 15_000);
    child.stdout!.on("data", (chunk) => {
      out += chunk;
      const match = /listening on (127\.0\.0\.1:\d+)/.exec(out);
      if (match) {
        clearTimeout(timer);
        ok(`http://${match[1]}`);
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      fail(new Error(`kolvexctl serve exited with ${code}: ${stderr}`));
    });
  });
  return {
    url,
    dataDir,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((ok) => child.once("exit", ok));
        child.kill("SIGTERM");
        await exited;
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

const run = promisify(execFile);

/** Runs one kolvexctl command against a data directory and parses its JSON answer. */
export async function kolvexctl(dataDir: string, cmd: string, args: Record<string, unknown>): Promise<unknown> {
  const { stdout } = await run(KOLVEXCTL, [cmd, "--data-dir", dataDir, JSON.stringify(args)]);
  return JSON.parse(stdout);
}
