// The native build's programs that web tests drive: kolvexctl and the test
// backend, in KOLVEX_BUILD_DIR (an absolute path; tools/run-tests.sh sets it)
// or else in the checkout's build/.
import { existsSync } from "node:fs";
import { join, resolve } from "node:path";

export const BUILD_DIR = process.env.KOLVEX_BUILD_DIR ?? resolve(__dirname, "../../build");

export interface NativeProgram {
  name: string;
  path: string;
}

export const KOLVEXCTL: NativeProgram = {
  name: "kolvexctl",
  path: process.env.KOLVEXCTL ?? join(BUILD_DIR, "tools/kolvexctl"),
};

export const TEST_BACKEND: NativeProgram = {
  name: "the test backend (kolvex_test_backend)",
  path: process.env.KOLVEX_TEST_BACKEND ?? join(BUILD_DIR, "tests/backend/kolvex_test_backend"),
};

/**
 * A run whose result counts: `make test`, which names its build directory,
 * and CI. It may neither skip for want of a build nor run focused tests only;
 * a developer's own run may.
 */
export const isCheckedRun = () => Boolean(process.env.KOLVEX_BUILD_DIR) || process.env.CI === "true";

/** Why `program` cannot run, or null when it is built. */
export function missing(program: NativeProgram): string | null {
  return existsSync(program.path)
    ? null
    : `${program.name} is not built at ${program.path}: build it first (make build)`;
}

/**
 * For tests that need `program`: false when it is built; else the reason to
 * skip them, in a run that may skip, and an error in one that may not.
 */
export function skipWithout(program: NativeProgram): string | false {
  const why = missing(program);
  if (why === null) return false;
  if (isCheckedRun()) throw new Error(why);
  console.warn(`skipped: ${why}`);
  return why;
}
