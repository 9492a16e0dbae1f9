// The test backend's authentication service for unit tests: started once per
// test file with `kolvex_test_backend up` (PostgreSQL and the gateway on
// loopback), one tenant per test so switches and logs stay apart.
import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { missing, TEST_BACKEND } from "./native-build";

const run = promisify(execFile);

const BACKEND_EXE = TEST_BACKEND.path;

export interface AuthMode {
  offline?: boolean;
  status?: number;
  html?: boolean;
  delay_ms?: number;
  oauth_error?: string;
  oauth_identity?: string;
  access_ttl?: number;
  otp_ttl?: number;
  redirect_allow?: string[];
  site_url?: string;
}

export interface LoggedRequest {
  method: string;
  path: string;
  query: string;
  status: number;
  outcome: string;
}

export class TestBackend {
  private constructor(
    private readonly dir: string,
    private readonly stateFile: string,
    readonly origin: string,
    readonly anonKey: string,
  ) {}

  static async start(): Promise<TestBackend> {
    const why = missing(TEST_BACKEND);
    if (why) throw new Error(why);
    const dir = mkdtempSync(join(tmpdir(), "kolvex-auth-"));
    const stateFile = join(dir, "state.json");
    await run(BACKEND_EXE, ["up", "--state", stateFile], { timeout: 60_000 });
    const state = JSON.parse(readFileSync(stateFile, "utf8"));
    return new TestBackend(dir, stateFile, `http://127.0.0.1:${state.http_port}`, state.anon_key);
  }

  async stop(): Promise<void> {
    await run(BACKEND_EXE, ["down", "--state", this.stateFile], { timeout: 60_000 });
    rmSync(this.dir, { recursive: true, force: true });
  }

  tenant(): AuthTenant {
    return new AuthTenant(this, `a${Math.random().toString(36).slice(2, 10)}`);
  }
}

export class AuthTenant {
  constructor(
    readonly backend: TestBackend,
    readonly name: string,
  ) {}

  /** BACKEND_URL of this tenant: its auth service is url + "/auth/v1". */
  get url(): string {
    return `${this.backend.origin}/t/${this.name}`;
  }

  private async admin(method: string, path: string, body?: unknown): Promise<Response> {
    return fetch(`${this.backend.origin}/admin/t/${this.name}/auth/${path}`, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  }

  async setMode(mode: AuthMode): Promise<void> {
    const r = await this.admin("POST", "mode", mode);
    if (!r.ok) throw new Error(`mode: ${r.status} ${await r.text()}`);
  }

  /** The last code e-mailed to the address, or null. */
  async otp(email: string): Promise<string | null> {
    const r = await this.admin("GET", `otp?email=${encodeURIComponent(email)}`);
    return r.ok ? ((await r.json()) as { code: string }).code : null;
  }

  async log(): Promise<LoggedRequest[]> {
    return ((await (await this.admin("GET", "log")).json()) as { requests: LoggedRequest[] }).requests;
  }

  /** A REST read with a user's access token, as the core's sync does it. */
  async restStatus(accessToken: string): Promise<number> {
    const r = await fetch(`${this.url}/rest/v1/boards?order=id.asc`, {
      headers: { apikey: this.backend.anonKey, Authorization: `Bearer ${accessToken}` },
    });
    return r.status;
  }
}
