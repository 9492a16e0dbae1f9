// The page's one backend client. Every call to the authentication service
// goes through the client getClient() hands out.
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { backendSettings, NOT_CONFIGURED_MESSAGE } from "./settings";

export const AUTH_STORAGE_KEY = "sb-auth-token";

let client: SupabaseClient | null = null;
const createdListeners = new Set<(client: SupabaseClient) => void>();

export class BackendNotConfiguredError extends Error {
  constructor() {
    super(NOT_CONFIGURED_MESSAGE);
    this.name = "BackendNotConfiguredError";
  }
}

/** The cached client, created on first use; throws BackendNotConfiguredError without settings. */
export function getClient(): SupabaseClient {
  if (client) return client;
  const settings = backendSettings();
  if (!settings) throw new BackendNotConfiguredError();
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
