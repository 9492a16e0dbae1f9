// One auth state per page. Every useAuth caller reads this store, so a
// sign-in or sign-out reaches all of them at once, whatever the backend
// answers; the subscription to the client's auth events and the deep-link
// listener exist once per page while any caller is mounted.
import type { AuthChangeEvent, Session, SupabaseClient, User } from "@supabase/supabase-js";
import { isDesktopShell } from "@/lib/bridge/globals";
import {
  AUTH_STORAGE_KEY,
  authErrors,
  clearClient,
  currentClient,
  getClient,
  hasStoredSession,
  onClientCreated,
} from "./client";
import { setupDeepLinkListener } from "./deep-link";
import { backendSettings } from "./settings";

export interface AuthState {
  user: User | null;
  session: Session | null;
  isLoading: boolean;
  isAuthenticated: boolean;
}

const LOADING: AuthState = { user: null, session: null, isLoading: true, isAuthenticated: false };
export const SIGNED_OUT: AuthState = { user: null, session: null, isLoading: false, isAuthenticated: false };

const SIGN_OUT_SETTLE_MS = 1000;

let state: AuthState = LOADING;
const listeners = new Set<() => void>();
let holders = 0;
let subscribed: { client: SupabaseClient; unsubscribe: () => void } | null = null;
let stopWatchingClients: (() => void) | null = null;
let removeDeepLinks: (() => void) | null = null;
let signingOut = false;
let signedOutInARow = 0;
let cleanedUp = false;
// Counts starts of the store, so a client that loads after a stop is not used.
let starts = 0;

function setState(next: AuthState): void {
  state = next;
  listeners.forEach((listener) => listener());
}

function fromSession(session: Session | null): AuthState {
  const user = session?.user ?? null;
  return { user, session, isLoading: false, isAuthenticated: user !== null };
}

function isAuthStorageKey(key: string): boolean {
  return key.startsWith("sb-") || key.includes("supabase");
}

function authStorageKeys(): string[] {
  const keys: string[] = [];
  for (let i = 0; i < window.localStorage.length; i++) {
    const key = window.localStorage.key(i);
    if (key !== null && isAuthStorageKey(key)) keys.push(key);
  }
  return keys;
}

/** Removes a stored session that cannot be used, and drops the client that holds it. */
export function clearInvalidSession(): void {
  console.log("[useAuth] Clearing invalid session data");
  for (const key of authStorageKeys()) {
    console.log("[useAuth] Removing localStorage key:", key);
    window.localStorage.removeItem(key);
  }
  clearClient();
}

function clearInvalidSessionOnce(): void {
  if (cleanedUp) return;
  cleanedUp = true;
  clearInvalidSession();
}

function onAuthEvent(event: AuthChangeEvent, session: Session | null): void {
  console.log("[useAuth] onAuthStateChange:", event, Boolean(session?.user), "isSigningOut:", signingOut);
  if (event === "SIGNED_OUT") {
    signedOutInARow += 1;
    if (signedOutInARow >= 3) {
      console.warn("[useAuth] Detected auth loop, clearing invalid session");
      clearInvalidSessionOnce();
      setState(SIGNED_OUT);
      return;
    }
  } else {
    signedOutInARow = 0;
  }
  if (signingOut) {
    if (event !== "SIGNED_OUT" && session) {
      console.log("[useAuth] Ignoring auth change during sign out:", event);
      return;
    }
    console.log("[useAuth] Sign out confirmed via onAuthStateChange");
    setState(SIGNED_OUT);
    return;
  }
  setState(fromSession(session));
}

function subscribeTo(client: SupabaseClient): void {
  if (subscribed?.client === client) return;
  subscribed?.unsubscribe();
  const { data } = client.auth.onAuthStateChange((event, session) => onAuthEvent(event, session));
  subscribed = { client, unsubscribe: () => data.subscription.unsubscribe() };
}

async function readStoredSession(client: SupabaseClient): Promise<void> {
  try {
    const { data, error } = await client.auth.getSession();
    if (signingOut) {
      console.log("[useAuth] Ignoring getSession result - signing out");
      return;
    }
    if (error) {
      console.error("[useAuth] getSession error:", error.message);
      // A network failure says nothing about the session: keep it, and let
      // the client's refresh sign the user back in once the backend answers.
      if (!authErrors.isAuthRetryableFetchError(error)) clearInvalidSessionOnce();
      setState(SIGNED_OUT);
      return;
    }
    console.log("[useAuth] Initial session:", Boolean(data.session?.user));
    setState(fromSession(data.session));
  } catch (error) {
    if (signingOut) return;
    console.error("[useAuth] getSession exception:", error instanceof Error ? error.message : String(error));
    clearInvalidSessionOnce();
    setState(SIGNED_OUT);
  }
}

function start(): void {
  if (isDesktopShell()) removeDeepLinks = setupDeepLinkListener();
  if (!backendSettings()) {
    setState(SIGNED_OUT);
    return;
  }
  // A client made later (by a sign-in, a link, or after a sign-out) reports here too.
  stopWatchingClients = onClientCreated(subscribeTo);
  const existing = currentClient();
  if (existing) {
    subscribeTo(existing);
    if (!signingOut) void readStoredSession(existing);
    return;
  }
  // Nothing stored: a client would answer "no session", so the library is
  // not loaded just to say so. It loads when someone signs in.
  if (!hasStoredSession()) {
    setState(SIGNED_OUT);
    return;
  }
  const generation = ++starts;
  getClient().then(
    (client) => {
      // The page let go of the store, or started it again, meanwhile.
      if (generation !== starts || holders === 0) return;
      subscribeTo(client);
      if (!signingOut) void readStoredSession(client);
    },
    (error: unknown) => {
      if (generation !== starts || holders === 0) return;
      // The library did not load: that says nothing about the stored
      // session, which stays for the next start.
      console.error("[useAuth] getSession exception:", error instanceof Error ? error.message : String(error));
      setState(SIGNED_OUT);
    },
  );
}

function stop(): void {
  stopWatchingClients?.();
  stopWatchingClients = null;
  subscribed?.unsubscribe();
  subscribed = null;
  removeDeepLinks?.();
  removeDeepLinks = null;
}

export const authStore = {
  getSnapshot: (): AuthState => state,
  getServerSnapshot: (): AuthState => LOADING,
  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
  /** Keeps the page's subscription alive while at least one caller holds it. */
  retain(): () => void {
    if (holders++ === 0) start();
    let released = false;
    return () => {
      if (released) return;
      released = true;
      if (--holders === 0) stop();
    };
  },
};

/**
 * Ends the session on this machine. Every reader is signed out at once; the
 * backend is told, but neither its errors nor its absence stop the sign-out.
 */
export async function signOut(): Promise<{ data: null; error: null }> {
  console.log("[useAuth] signOut called");
  signingOut = true;
  setState(SIGNED_OUT);
  console.log("[signOut] Starting sign out...");
  try {
    const client = currentClient() ?? (await getClient());
    const { error } = await client.auth.signOut({ scope: "local" });
    if (error) console.error("[signOut] Supabase signOut error:", error.message);
  } catch (error) {
    console.error("[signOut] Supabase signOut exception:", error instanceof Error ? error.message : String(error));
  }
  clearClient();
  if (isDesktopShell()) {
    try {
      window.localStorage.removeItem(AUTH_STORAGE_KEY);
      const others = authStorageKeys();
      others.forEach((key) => window.localStorage.removeItem(key));
      console.log("[signOut] Clearing desktop storage keys:", [AUTH_STORAGE_KEY, ...others]);
    } catch (error) {
      console.warn("[signOut] Could not clear storage:", error instanceof Error ? error.message : String(error));
    }
  }
  console.log("[signOut] Success - session cleared");
  const result = { data: null, error: null } as const;
  console.log("[useAuth] signOut result:", result);
  setTimeout(() => {
    signingOut = false;
    console.log("[useAuth] Sign out flag cleared");
  }, SIGN_OUT_SETTLE_MS);
  return result;
}

/** Back to a fresh page: for tests only. */
export function resetAuthStoreForTests(): void {
  stop();
  clearClient();
  holders = 0;
  state = LOADING;
  listeners.clear();
  signingOut = false;
  signedOutInARow = 0;
  cleanedUp = false;
}
