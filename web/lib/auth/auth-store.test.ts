// The page's auth state machine with a scripted client: event sequences and
// stored-session answers the real service cannot be made to produce on cue.
import { AuthApiError, AuthRetryableFetchError, type AuthChangeEvent, type Session } from "@supabase/supabase-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Listener = (event: AuthChangeEvent, session: Session | null) => void;
const fake = vi.hoisted(() => ({
  created: 0,
  listeners: new Set<(event: string, session: unknown) => void>(),
  getSession: (async () => ({ data: { session: null }, error: null })) as () => Promise<unknown>,
  signOut: async () => ({ error: null }),
}));

vi.mock("@supabase/supabase-js", async (importActual) => ({
  ...(await importActual<typeof import("@supabase/supabase-js")>()),
  createClient: () => {
    fake.created += 1;
    return {
      auth: {
        getSession: () => fake.getSession(),
        onAuthStateChange: (listener: Listener) => {
          fake.listeners.add(listener as never);
          return { data: { subscription: { unsubscribe: () => fake.listeners.delete(listener as never) } } };
        },
        signOut: () => fake.signOut(),
        stopAutoRefresh: async () => {},
      },
    };
  },
}));

const { authStore, resetAuthStoreForTests, signOut } = await import("./auth-store");
const { getClient } = await import("./client");

const session = {
  access_token: "a",
  refresh_token: "r",
  user: { id: "u1", email: "u@example.test" },
} as unknown as Session;
const emit = (event: AuthChangeEvent, s: Session | null = null) => fake.listeners.forEach((l) => l(event, s));
const flush = () => new Promise((r) => setTimeout(r, 0));
let lines: string[];

beforeEach(() => {
  process.env.NEXT_PUBLIC_BACKEND_URL = "http://127.0.0.1:9";
  process.env.NEXT_PUBLIC_ANON_API_KEY = "key";
  fake.listeners.clear();
  fake.created = 0;
  window.localStorage.clear();
  fake.getSession = async () => ({ data: { session: null }, error: null });
  resetAuthStoreForTests();
  lines = [];
  for (const level of ["log", "warn", "error"] as const)
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void lines.push(args.join(" ")));
});

afterEach(() => {
  resetAuthStoreForTests();
  vi.useRealTimers();
});

describe("auth store", () => {
  it.each([
    {
      name: "an error that means the session is invalid",
      answer: {
        data: { session: null },
        error: new AuthApiError("Invalid Refresh Token", 400, "refresh_token_not_found"),
      },
      kept: false,
    },
    {
      name: "a network failure",
      answer: { data: { session: null }, error: new AuthRetryableFetchError("Failed to fetch", 0) },
      kept: true,
    },
    { name: "an exception", answer: new Error("storage broke"), kept: false },
  ])("after $name at start: signed out, stored session kept: $kept", async ({ answer, kept }) => {
    window.localStorage.setItem("sb-auth-token", "{}");
    fake.getSession = async () => {
      if (answer instanceof Error) throw answer;
      return answer;
    };
    authStore.retain();
    await flush();
    expect(authStore.getSnapshot()).toMatchObject({ user: null, isLoading: false, isAuthenticated: false });
    expect(window.localStorage.getItem("sb-auth-token") !== null).toBe(kept);
  });

  it.each([
    { name: "nothing stored", stored: null, created: 0 },
    { name: "only a sign-in verifier stored", stored: ["sb-auth-token-code-verifier", "v"], created: 0 },
    { name: "a stored session", stored: ["sb-auth-token", "{}"], created: 1 },
  ])("at start with $name, the client is created $created times", async ({ stored, created }) => {
    if (stored) window.localStorage.setItem(stored[0], stored[1]);
    fake.getSession = async () => ({ data: { session }, error: null });
    authStore.retain();
    await flush();
    expect(fake.created).toBe(created);
    expect(authStore.getSnapshot()).toMatchObject({ isLoading: false, isAuthenticated: created > 0 });
  });

  it("a client created later, by a sign-in, still reaches the store", async () => {
    authStore.retain();
    await flush();
    expect(fake.created).toBe(0);
    await getClient();
    emit("SIGNED_IN", session);
    expect(authStore.getSnapshot().isAuthenticated).toBe(true);
  });

  it("three SIGNED_OUT in a row clean up once; a fourth only repeats the warning", async () => {
    window.localStorage.setItem("sb-auth-token", "{}");
    authStore.retain();
    await flush();
    emit("SIGNED_IN", session);
    window.localStorage.setItem("sb-auth-token", "{}");
    for (let i = 0; i < 4; i++) emit("SIGNED_OUT");
    expect(lines.filter((l) => l === "[useAuth] Detected auth loop, clearing invalid session")).toHaveLength(2);
    expect(lines.filter((l) => l === "[useAuth] Clearing invalid session data")).toHaveLength(1);
    expect(window.localStorage.getItem("sb-auth-token")).toBeNull();
    expect(authStore.getSnapshot().isAuthenticated).toBe(false);
  });

  it("from sign-out until a second after it, an event with a session does not sign in again", async () => {
    window.localStorage.setItem("sb-auth-token", "{}");
    vi.useFakeTimers();
    authStore.retain();
    await vi.runAllTimersAsync();
    emit("SIGNED_IN", session);
    expect(authStore.getSnapshot().isAuthenticated).toBe(true);

    const done = signOut();
    expect(authStore.getSnapshot().isAuthenticated).toBe(false);
    emit("TOKEN_REFRESHED", session);
    expect(authStore.getSnapshot().isAuthenticated).toBe(false);
    expect(await done).toEqual({ data: null, error: null });
    emit("SIGNED_IN", session);
    expect(authStore.getSnapshot().isAuthenticated).toBe(false);
    expect(lines).toContain("[useAuth] Ignoring auth change during sign out: SIGNED_IN");

    await vi.advanceTimersByTimeAsync(1000);
    expect(lines).toContain("[useAuth] Sign out flag cleared");
    emit("SIGNED_IN", session);
    expect(authStore.getSnapshot().isAuthenticated).toBe(true);
  });

  it("drops a stored-session answer that arrives after a sign-out began", async () => {
    window.localStorage.setItem("sb-auth-token", "{}");
    let answer!: (value: unknown) => void;
    fake.getSession = () => new Promise((resolve) => (answer = resolve));
    authStore.retain();
    await vi.waitFor(() => expect(answer).toBeDefined());
    void signOut();
    answer({ data: { session }, error: null });
    await flush();
    expect(lines).toContain("[useAuth] Ignoring getSession result - signing out");
    expect(authStore.getSnapshot().isAuthenticated).toBe(false);
  });
});
