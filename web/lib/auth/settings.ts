// The backend the page signs in with: build settings of the site, the same
// backend the core syncs with (its REST root is BACKEND_URL + "/rest/v1/").
import { SITE_ORIGIN } from "@/lib/constants";

export interface BackendSettings {
  backendUrl: string;
  anonKey: string;
}

/** The configured backend, or null when this build has none. */
export function backendSettings(): BackendSettings | null {
  const backendUrl = (process.env.NEXT_PUBLIC_BACKEND_URL ?? "").replace(/\/+$/, "");
  const anonKey = process.env.NEXT_PUBLIC_ANON_API_KEY ?? "";
  if (!backendUrl || !anonKey) return null;
  return { backendUrl, anonKey };
}

/** Where the provider's sign-in page sends the browser back to. */
export function oauthRedirectTarget(): string {
  return `${process.env.NEXT_PUBLIC_SITE_ORIGIN ?? SITE_ORIGIN}/auth/desktop-callback`;
}

export const NOT_CONFIGURED_MESSAGE = "Sign-in is not available: this build has no backend configured.";
