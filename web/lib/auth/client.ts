// The page's one backend client. Every call to the authentication service
// goes through the client getClient() hands out.
//
// The client library is large and only sign-in and sync need it, so it is
// loaded on first use rather than with the page: a start without a stored
// session never loads it (see hasStoredSession).
import type { AuthApiError, AuthError, AuthRetryableFetchError, SupabaseClient } from "@supabase/supabase-js";
import { backendSettings, NOT_CONFIGURED_MESSAGE } from "./settings";

export const AUTH_STORAGE_KEY = "sb-auth-token";

type Library = typeof import("@supabase/supabase-js");

let library: Library | null = null;
let loadingLibrary: Promise<Library> | null = null;
let client: SupabaseClient | null = null;
const createdListeners = new Set<(client: SupabaseClient) => void>();

export class BackendNotConfiguredError extends Error {
  constructor() {
    super(NOT_CONFIGURED_MESSAGE);
    this.name = "BackendNotConfiguredError";
  }
}

function loadLibrary(): Promise<Library> {
  loadingLibrary ??= import("@supabase/supabase-js").then(
    (loaded) => (library = loaded),
    (error: unknown) => {
      // A failed load (a chunk that did not arrive) may succeed next time.
      loadingLibrary = null;
      throw error;
    },
  );
  return loadingLibrary;
}

/**
 * The cached client, created (and the library loaded) on first use; rejects
 * with BackendNotConfiguredError without settings.
 */
export async function getClient(): Promise<SupabaseClient> {
  if (client) return client;
  const settings = backendSettings();
  if (!settings) throw new BackendNotConfiguredError();
  const { createClient } = await loadLibrary();
  // Another caller may have created it while the library loaded.
  if (client) return client;
  client = createClient(settings.backendUrl, settings.anonKey, {
    auth: {
      storage: {
        getItem: (key) => window.localStorage.getItem(key),
        setItem: (key, value) => window.localStorage.setItem(key, value),
        removeItem: (key) => window.localStorage.removeItem(key),
      },
      storageKey: AUTH_STORAGE_KEY,
      autoRefreshToken: true,
      persistSession: true,
      detectSessionInUrl: false,
      // The code flow: the browser hands back a one-time code that only this
      // page, holding the verifier, can exchange.
      flowType: "pkce",
    },
  });
  const created = client;
  createdListeners.forEach((listener) => listener(created));
  return client;
}

/** The cached client without creating one. */
export function currentClient(): SupabaseClient | null {
  return client;
}

/**
 * Whether local storage holds a session for a client to read. Without one a
 * new client would report no session, so the caller can answer that itself.
 */
export function hasStoredSession(): boolean {
  return window.localStorage.getItem(AUTH_STORAGE_KEY) !== null;
}

/**
 * The library's error tests. An error of the library only exists once the
 * library has loaded; before that nothing is one of its errors.
 */
export const authErrors = {
  isAuthError: (error: unknown): error is AuthError => library?.isAuthError(error) ?? false,
  isAuthApiError: (error: unknown): error is AuthApiError => library?.isAuthApiError(error) ?? false,
  isAuthRetryableFetchError: (error: unknown): error is AuthRetryableFetchError =>
    library?.isAuthRetryableFetchError(error) ?? false,
};

/**
 * Drops the cached client; the next getClient() reads the stored session
 * afresh. The dropped client stops refreshing, so it cannot write a session
 * back after a sign-out.
 */
export function clearClient(): void {
  const old = client;
  client = null;
  if (old) void old.auth.stopAutoRefresh().catch(() => {});
}

/** Calls `listener` with every client created from now on; returns the remover. */
export function onClientCreated(listener: (client: SupabaseClient) => void): () => void {
  createdListeners.add(listener);
  return () => createdListeners.delete(listener);
}
