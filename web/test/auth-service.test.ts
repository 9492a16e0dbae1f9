// The test backend's authentication service itself: the refusals a client
// that sends the wrong thing must meet, so the page's tests can trust it.
import { createHash, randomBytes } from "node:crypto";
import { describe, expect, it } from "vitest";
import { skipWithout, TEST_BACKEND } from "./native-build";
import { useAuthBackend } from "./use-auth-backend";

const b64url = (buf: Buffer) => buf.toString("base64url");

describe.skipIf(skipWithout(TEST_BACKEND))("authentication service of the test backend", () => {
  const current = useAuthBackend();
  const call = (path: string, init: RequestInit = {}, key: string | null = current.backend().anonKey) =>
    fetch(`${current.tenant().url}/auth/v1/${path}`, {
      ...init,
      redirect: "manual",
      headers: { ...(key === null ? {} : { apikey: key }), "Content-Type": "application/json", ...init.headers },
    });
  const post = (path: string, body: unknown, key?: string | null) =>
    call(path, { method: "POST", body: JSON.stringify(body) }, key);

  async function pkceCode(challenge: string, redirect = "http://127.0.0.1:9/auth/desktop-callback") {
    const r = await call(
      `authorize?provider=google&redirect_to=${encodeURIComponent(redirect)}&code_challenge=${challenge}&code_challenge_method=s256`,
    );
    return new URL(r.headers.get("location")!);
  }

  it.each([
    { name: "no key", key: null, message: "No API key found in request" },
    { name: "a wrong key", key: "nope", message: "Invalid API key" },
  ])("refuses $name with 401", async ({ key, message }) => {
    const r = await post("otp", { email: "a@example.test" }, key);
    expect(r.status).toBe(401);
    expect((await r.json()).message).toBe(message);
  });

  it("answers the application origin's preflight, and no other origin", async () => {
    const preflight = (origin: string) =>
      fetch(`${current.tenant().url}/auth/v1/token?grant_type=pkce`, {
        method: "OPTIONS",
        headers: { Origin: origin, "Access-Control-Request-Headers": "apikey,authorization,content-type" },
      });
    const app = await preflight("kolvex-app://localhost");
    expect(app.status).toBe(204);
    expect(app.headers.get("access-control-allow-origin")).toBe("kolvex-app://localhost");
    expect(app.headers.get("access-control-allow-headers")).toBe("apikey,authorization,content-type");
    expect(app.headers.get("access-control-expose-headers")).toBe("X-Supabase-Api-Version");
    expect((await preflight("https://elsewhere.example")).headers.get("access-control-allow-origin")).toBeNull();
  });

  it("exchanges a code once, and only with its verifier", async () => {
    const verifier = b64url(randomBytes(32));
    const challenge = b64url(createHash("sha256").update(verifier).digest());
    const code = (await pkceCode(challenge)).searchParams.get("code")!;
    const wrong = await post("token?grant_type=pkce", { auth_code: code, code_verifier: b64url(randomBytes(32)) });
    expect([wrong.status, (await wrong.json()).code]).toEqual([400, "bad_code_verifier"]);
    // The failed attempt spent the code too.
    const spent = await post("token?grant_type=pkce", { auth_code: code, code_verifier: verifier });
    expect([spent.status, (await spent.json()).code]).toEqual([404, "flow_state_not_found"]);

    const fresh = (await pkceCode(challenge)).searchParams.get("code")!;
    const ok = await post("token?grant_type=pkce", { auth_code: fresh, code_verifier: verifier });
    expect(ok.status).toBe(200);
    const session = await ok.json();
    expect(session).toMatchObject({
      token_type: "bearer",
      expires_in: 3600,
      user: { email: "oauth-user@example.test" },
    });
    const user = await call("user", { headers: { Authorization: `Bearer ${session.access_token}` } });
    expect((await user.json()).app_metadata).toEqual({ provider: "google", providers: ["google"] });
  });

  it.each([
    { name: "an unknown provider", query: "provider=myspace", status: 400, location: null },
    {
      name: "a redirect target it does not know",
      query: `provider=google&redirect_to=${encodeURIComponent("https://evil.example/steal")}&code_challenge=x&code_challenge_method=s256`,
      status: 302,
      location: /^http:\/\/127\.0\.0\.1\/\?code=/,
    },
  ])("at authorize, handles $name", async ({ query, status, location }) => {
    const r = await call(`authorize?${query}`);
    expect(r.status).toBe(status);
    if (location) expect(r.headers.get("location")).toMatch(location);
  });

  it("reports the provider's refusal to the callback page", async () => {
    await current.tenant().setMode({ oauth_error: "consent_denied" });
    const url = await pkceCode("x");
    expect(url.searchParams.get("error")).toBe("access_denied");
    expect(url.searchParams.get("error_code")).toBe("consent_denied");
    expect(url.searchParams.has("code")).toBe(false);
  });

  it("ends sessions by scope", async () => {
    const signIn = async () => {
      await post("otp", { email: "scoped@example.test" });
      const token = await current.tenant().otp("scoped@example.test");
      return (await post("verify", { email: "scoped@example.test", token, type: "email" })).json();
    };
    const [a, b, c] = [await signIn(), await signIn(), await signIn()];
    const alive = async (s: { access_token: string }) =>
      (await call("user", { headers: { Authorization: `Bearer ${s.access_token}` } })).status === 200;
    const logout = (s: { access_token: string }, scope: string) =>
      call(`logout?scope=${scope}`, { method: "POST", headers: { Authorization: `Bearer ${s.access_token}` } });

    expect((await logout(a, "local")).status).toBe(204);
    expect([await alive(a), await alive(b), await alive(c)]).toEqual([false, true, true]);
    expect((await logout(b, "others")).status).toBe(204);
    expect([await alive(b), await alive(c)]).toEqual([true, false]);
    expect((await logout(b, "global")).status).toBe(204);
    expect(await alive(b)).toBe(false);
    const refresh = await post("token?grant_type=refresh_token", { refresh_token: b.refresh_token });
    expect((await refresh.json()).code).toBe("refresh_token_not_found");
  });
});
