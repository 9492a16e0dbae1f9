// The page's sign-in layer with the real client library against the test
// backend's authentication service.
import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { authStore, resetAuthStoreForTests } from "@/lib/auth/auth-store";
import { clearClient, getClient } from "@/lib/auth/client";
import { handleDeepLink } from "@/lib/auth/deep-link";
import { NOT_CONFIGURED_MESSAGE } from "@/lib/auth/settings";
import { installFakeBridge } from "@/test/fake-bridge";
import { type AuthTenant, type TestBackend } from "@/test/auth-backend";
import { skipWithout, TEST_BACKEND } from "@/test/native-build";
import { configurePage, TEST_SITE_ORIGIN as SITE, useAuthBackend } from "@/test/use-auth-backend";
import { callbackTarget } from "./components/desktop-callback-page";
import { UNEXPECTED_MESSAGE, UNREACHABLE_MESSAGE, useAuth } from "./use-auth";

let backend: TestBackend;
let tenant: AuthTenant;
let lines: string[];
let secrets: string[];

const snapshot = () => authStore.getSnapshot();
const storedSession = () => window.localStorage.getItem("sb-auth-token");

async function until(check: () => boolean, what: string, ms = 8000): Promise<void> {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; console:\n${lines.join("\n")}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

/** Signs in by e-mail code through the page's client; answers the session. */
async function signInByCode(email: string) {
  const client = await getClient();
  expect((await client.auth.signInWithOtp({ email })).error).toBeNull();
  const code = (await tenant.otp(email))!;
  secrets.push(code);
  const { data, error } = await client.auth.verifyOtp({ email, token: code, type: "email" });
  expect(error).toBeNull();
  secrets.push(data.session!.access_token, data.session!.refresh_token);
  return data.session!;
}

describe.skipIf(skipWithout(TEST_BACKEND))("sign-in against the authentication service", () => {
  const current = useAuthBackend();

  beforeEach(() => {
    backend = current.backend();
    tenant = current.tenant();
    lines = [];
    secrets = [backend.anonKey];
    for (const level of ["log", "info", "warn", "error", "debug"] as const) {
      vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
        lines.push(args.map((a) => (typeof a === "string" ? a : (JSON.stringify(a) ?? String(a)))).join(" "));
      });
    }
  });

  afterEach(() => {
    resetAuthStoreForTests();
    vi.useRealTimers();
    // No console line of any test carries a code, a token or the key.
    for (const secret of secrets) for (const line of lines) expect(line).not.toContain(secret);
  });

  it("signs in with an e-mail code: sent, wrong, right, spent", async () => {
    const a = renderHook(() => useAuth());
    const b = renderHook(() => useAuth());
    await waitFor(() => expect(a.result.current.isLoading).toBe(false));
    expect(a.result.current.isAuthenticated).toBe(false);

    const email = "Reader@Example.test";
    let sent: Awaited<ReturnType<typeof a.result.current.signInWithEmail>>;
    await act(async () => void (sent = await a.result.current.signInWithEmail(email)));
    expect(sent!).toEqual({ data: null, error: null });
    const code = (await tenant.otp(email))!;
    secrets.push(code);
    expect(code).toMatch(/^\d{6}$/);

    const wrong = await a.result.current.verifyOtp(email, code === "000000" ? "111111" : "000000");
    expect(wrong.error).toEqual({ message: "Token has expired or is invalid", status: 403 });
    expect(storedSession()).toBeNull();
    expect(b.result.current.isAuthenticated).toBe(false);

    let right: Awaited<ReturnType<typeof a.result.current.verifyOtp>>;
    await act(async () => void (right = await a.result.current.verifyOtp(email, code)));
    expect(right!.error).toBeNull();
    const session = right!.data!;
    secrets.push(session.access_token, session.refresh_token);
    await waitFor(() => expect(b.result.current.isAuthenticated).toBe(true));
    expect(b.result.current.user?.email).toBe("reader@example.test");
    expect(a.result.current.session?.access_token).toBe(session.access_token);
    expect(JSON.parse(storedSession()!).refresh_token).toBe(session.refresh_token);
    // The REST gateway takes the access token, and refuses anything else.
    expect(await tenant.restStatus(session.access_token)).toBe(200);
    expect(await tenant.restStatus(session.access_token.slice(0, -2))).toBe(401);

    const again = await a.result.current.verifyOtp(email, code);
    expect(again.error?.message).toBe("Token has expired or is invalid");
  });

  it.each([
    {
      name: "an invalid address",
      mode: {},
      email: "not-an-address",
      message: "Unable to validate email address: invalid format",
    },
    {
      name: "a refusal",
      mode: { status: 429 },
      email: "a@example.test",
      message: "Injected failure of the authentication service",
    },
    { name: "a server error", mode: { status: 500 }, email: "a@example.test", message: UNREACHABLE_MESSAGE },
    {
      name: "an HTML error page",
      mode: { status: 500, html: true },
      email: "a@example.test",
      message: UNREACHABLE_MESSAGE,
    },
    {
      name: "a gateway error",
      mode: { status: 502, html: true },
      email: "a@example.test",
      message: UNREACHABLE_MESSAGE,
    },
    {
      name: "an HTML refusal",
      mode: { status: 403, html: true },
      email: "a@example.test",
      message: UNEXPECTED_MESSAGE,
    },
    { name: "a backend that is down", mode: { offline: true }, email: "a@example.test", message: UNREACHABLE_MESSAGE },
  ])("reports $name when sending a code", async ({ mode, email, message }) => {
    await tenant.setMode(mode);
    const { result } = renderHook(() => useAuth());
    const answer = await result.current.signInWithEmail(email);
    expect(answer.error?.message).toBe(message);
    expect(snapshot().isAuthenticated).toBe(false);
  });

  it("without backend settings reports the failure and stays signed out", async () => {
    configurePage(null);
    const { result } = renderHook(() => useAuth());
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    expect(result.current.isAuthenticated).toBe(false);
    expect((await result.current.signInWithEmail("a@example.test")).error?.message).toBe(NOT_CONFIGURED_MESSAGE);
    expect((await result.current.signInWithGoogle()).error?.message).toBe(NOT_CONFIGURED_MESSAGE);
  });

  it("refreshes a session near its expiry with a rotated refresh token", async () => {
    await tenant.setMode({ access_ttl: 60 });
    const first = await signInByCode("refresh@example.test");
    clearClient();
    const release = authStore.retain();
    await until(() => snapshot().session !== null, "the refreshed session");
    const now = snapshot().session!;
    secrets.push(now.access_token, now.refresh_token);
    expect(now.refresh_token).not.toBe(first.refresh_token);
    expect(now.user.id).toBe(first.user.id);
    expect((await tenant.log()).some((r) => r.path.endsWith("/token") && r.query === "grant_type=refresh_token")).toBe(
      true,
    );
    release();
  });

  it("drops a stored session the backend no longer knows", { timeout: 20_000 }, async () => {
    const session = await signInByCode("revoked@example.test");
    const revoked = await fetch(`${tenant.url}/auth/v1/logout?scope=global`, {
      method: "POST",
      headers: { apikey: backend.anonKey, Authorization: `Bearer ${session.access_token}` },
    });
    expect(revoked.ok).toBe(true);
    // Stored long ago: its access token has expired, so the start refreshes it.
    const stored = JSON.parse(storedSession()!);
    window.localStorage.setItem("sb-auth-token", JSON.stringify({ ...stored, expires_at: stored.expires_at - 7200 }));
    resetAuthStoreForTests();
    window.localStorage.setItem("feed-reader-boards", "[]");
    authStore.retain();
    await until(() => !snapshot().isLoading, "the stored-session answer");
    expect(snapshot().isAuthenticated).toBe(false);
    expect(storedSession()).toBeNull();
    expect(window.localStorage.getItem("feed-reader-boards")).toBe("[]");
    expect((await tenant.log()).some((r) => r.path.endsWith("/token") && r.query === "grant_type=refresh_token")).toBe(
      true,
    );
  });

  // The client retries a failed refresh for up to 30 s before it answers.
  it("keeps the stored session through a network failure at start and signs back in", { timeout: 60_000 }, async () => {
    await tenant.setMode({ access_ttl: 1 });
    const session = await signInByCode("offline-start@example.test");
    await new Promise((r) => setTimeout(r, 1100));
    resetAuthStoreForTests();
    await tenant.setMode({ offline: true });
    authStore.retain();
    await until(() => !snapshot().isLoading, "the stored-session answer", 45_000);
    expect(snapshot().isAuthenticated).toBe(false);
    expect(JSON.parse(storedSession()!).refresh_token).toBe(session.refresh_token);
    expect(lines).not.toContain("[useAuth] Clearing invalid session data");

    await tenant.setMode({ offline: false, access_ttl: 3600 });
    // Past the client's pause after a failed refresh, its next tick refreshes.
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(Date.now() + 61_000);
    const client = await getClient();
    await client.auth.stopAutoRefresh();
    await client.auth.startAutoRefresh();
    await until(() => snapshot().isAuthenticated, "the sign-in after the network returned");
    secrets.push(snapshot().session!.access_token, snapshot().session!.refresh_token);
    expect(snapshot().user?.id).toBe(session.user.id);
    await client.auth.stopAutoRefresh();
  });

  it.each([
    { name: "online", offline: false },
    { name: "offline", offline: true },
  ])("signs out $name: every reader at once, nothing left stored", async ({ offline }) => {
    installFakeBridge();
    const a = renderHook(() => useAuth());
    const b = renderHook(() => useAuth());
    await waitFor(() => expect(a.result.current.isLoading).toBe(false));
    const session = await signInByCode("leaver@example.test");
    await waitFor(() => expect(b.result.current.isAuthenticated).toBe(true));
    window.localStorage.setItem("my-supabase-cache", "x");
    if (offline) await tenant.setMode({ offline: true });

    let result: unknown;
    await act(async () => void (result = await a.result.current.signOut()));
    expect(result).toEqual({ data: null, error: null });
    expect(a.result.current.isAuthenticated).toBe(false);
    expect(b.result.current.isAuthenticated).toBe(false);
    expect(storedSession()).toBeNull();
    expect(window.localStorage.getItem("my-supabase-cache")).toBeNull();
    expect(lines).toContain("[signOut] Success - session cleared");

    await tenant.setMode({ offline: false });
    const logout = (await tenant.log()).filter((r) => r.path.endsWith("/logout"));
    expect(logout.map((r) => [r.query, r.outcome])).toEqual([["scope=local", offline ? "offline" : "served"]]);
    const refresh = await fetch(`${tenant.url}/auth/v1/token?grant_type=refresh_token`, {
      method: "POST",
      headers: { apikey: backend.anonKey, "Content-Type": "application/json" },
      body: JSON.stringify({ refresh_token: session.refresh_token }),
    });
    // Offline the backend never heard of the sign-out; this machine forgot the session anyway.
    expect(refresh.status).toBe(offline ? 200 : 400);
    if (offline) {
      const body = await refresh.json();
      secrets.push(body.access_token, body.refresh_token);
    }

    // The next start is signed out.
    resetAuthStoreForTests();
    authStore.retain();
    await until(() => !snapshot().isLoading, "the next start");
    expect(snapshot().isAuthenticated).toBe(false);
  });

  it("signs in with Google through the code flow and the callback link", async () => {
    const bridge = installFakeBridge();
    await tenant.setMode({ oauth_identity: "google-user@example.test" });
    const { result } = renderHook(() => useAuth());
    await waitFor(() => expect(result.current.isLoading).toBe(false));

    expect(await result.current.signInWithGoogle()).toEqual({ data: null, error: null });
    const opened = (bridge.api.opener.openUrl.mock.calls[0] as unknown as string[])[0];
    const authorize = new URL(opened);
    expect(authorize.pathname).toBe(`/t/${tenant.name}/auth/v1/authorize`);
    expect(authorize.searchParams.get("provider")).toBe("google");
    expect(authorize.searchParams.get("redirect_to")).toBe(`${SITE}/auth/desktop-callback`);
    expect(authorize.searchParams.get("code_challenge_method")).toBe("s256");

    // The system browser follows the provider back to the callback page.
    const answer = await fetch(opened, { redirect: "manual" });
    const callback = new URL(answer.headers.get("location")!);
    expect(`${callback.origin}${callback.pathname}`).toBe(`${SITE}/auth/desktop-callback`);
    const link = callbackTarget(callback);
    secrets.push(callback.searchParams.get("code")!);
    expect(link).toMatch(/^kolvex:\/\/auth\/callback\?code=[0-9a-f-]{36}$/);

    bridge.emit("deep-link-received", link);
    await waitFor(() => expect(result.current.isAuthenticated).toBe(true));
    expect(result.current.user?.email).toBe("google-user@example.test");
    expect(result.current.user?.app_metadata.provider).toBe("google");
    secrets.push(result.current.session!.access_token, result.current.session!.refresh_token);
    expect(lines).toContain("[DeepLink] Code exchange successful");

    // A code works once.
    await handleDeepLink(link);
    expect(lines.filter((l) => l.startsWith("[DeepLink] exchangeCodeForSession error:"))).toHaveLength(1);
    expect(result.current.user?.email).toBe("google-user@example.test");
  });

  it("handles the launch links once per page", async () => {
    const bridge = installFakeBridge();
    bridge.api.deepLink.getCurrent.mockResolvedValue(["kolvex://auth/callback?code=launch"] as never);
    const a = renderHook(() => useAuth());
    renderHook(() => useAuth());
    await waitFor(() => expect(a.result.current.isLoading).toBe(false));
    await until(() => lines.some((l) => l.startsWith("[DeepLink] exchangeCodeForSession error:")), "the exchange");
    await new Promise((r) => setTimeout(r, 200));
    expect(bridge.api.deepLink.getCurrent).toHaveBeenCalledTimes(1);
    expect(lines.filter((l) => l.startsWith("[DeepLink] Handling URL:"))).toEqual([
      "[DeepLink] Handling URL: kolvex://auth/callback",
    ]);
  });

  it("refuses links that carry tokens, naming the parameters only", async () => {
    installFakeBridge();
    const { result } = renderHook(() => useAuth());
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    // A valid session of another account, as a hostile page would send it.
    const other = await signInByCode("attacker@example.test");
    clearClient();
    window.localStorage.clear();
    resetAuthStoreForTests();
    const r2 = renderHook(() => useAuth());
    await waitFor(() => expect(r2.result.current.isLoading).toBe(false));
    const before = (await tenant.log()).length;

    await handleDeepLink(
      `kolvex://auth/callback#access_token=${other.access_token}&refresh_token=${other.refresh_token}&expires_in=3600`,
    );
    expect(r2.result.current.isAuthenticated).toBe(false);
    expect(storedSession()).toBeNull();
    expect(lines).toContain(
      "[DeepLink] Ignoring tokens in callback URL, only a code is accepted: access_token, refresh_token",
    );
    expect((await tenant.log()).length).toBe(before);
  });

  it.each([
    { link: "kolvex://auth/callback", warning: "[DeepLink] No tokens or code found in callback URL" },
    {
      link: "kolvex://auth/callback?error=access_denied&error_description=refused",
      warning: "[DeepLink] No tokens or code found in callback URL",
    },
    { link: "kolvex://auth/callbackXYZ", warning: "[DeepLink] No tokens or code found in callback URL" },
    { link: "kolvex://settings?tab=sync", warning: "[DeepLink] Unknown deep link URL: kolvex://settings" },
  ])("only logs $link", async ({ link, warning }) => {
    await handleDeepLink(link);
    expect(lines).toContain(warning);
    expect(storedSession()).toBeNull();
    expect(await tenant.log()).toEqual([]);
  });
});
