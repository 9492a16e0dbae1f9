"use client";
// useAuth: the page's sign-in state and operations.
//
// State is one per page (lib/auth/auth-store): every caller sees the same
// user and session, and a sign-in or sign-out reaches all of them at once.
//   user, session      the signed-in user and backend session, or null
//   isLoading          until the stored session has been read, and while this
//                      caller's own sign-in operation runs
//   isAuthenticated    user !== null
// Operations:
//   signInWithEmail(email)       e-mails a one-time code (creates new accounts)
//   verifyOtp(email, code)       checks the code; success signs in everywhere
//   signInWithGoogle/Github()    opens the provider in the system browser; the
//                                sign-in ends through the callback link
//   signOut()                    ends the session here, also offline; never fails
import type { Session } from "@supabase/supabase-js";
import { useCallback, useEffect, useState, useSyncExternalStore } from "react";
import { authStore, signOut, type AuthState } from "@/lib/auth/auth-store";
import { authErrors, BackendNotConfiguredError, getClient } from "@/lib/auth/client";
import { signInWithOAuthDesktop } from "@/lib/auth/oauth";

export type { AuthState };

export interface AuthError {
  message: string;
  status?: number;
}

export interface AuthResult<T = null> {
  data: T | null;
  error: AuthError | null;
}

export interface UseAuth extends AuthState {
  signInWithEmail(email: string): Promise<AuthResult>;
  verifyOtp(email: string, token: string): Promise<AuthResult<Session>>;
  signInWithGoogle(): Promise<AuthResult>;
  signInWithGithub(): Promise<AuthResult>;
  signOut(): Promise<{ data: null; error: null }>;
}

export const UNREACHABLE_MESSAGE = "The sign-in service cannot be reached right now. Please try again later.";
export const UNEXPECTED_MESSAGE = "The sign-in service answered unexpectedly. Please try again later.";

/** The backend's own message where it gave one, else a plain one. */
export function toAuthError(error: unknown): AuthError {
  if (error instanceof BackendNotConfiguredError) return { message: error.message };
  // A failed connection and a 5xx answer alike: the client calls both retryable.
  if (authErrors.isAuthRetryableFetchError(error)) return { message: UNREACHABLE_MESSAGE, status: error.status };
  if (authErrors.isAuthApiError(error) && error.message) return { message: error.message, status: error.status };
  const status =
    typeof (error as { status?: unknown })?.status === "number" ? (error as { status: number }).status : undefined;
  return { message: UNEXPECTED_MESSAGE, status };
}

export function useAuth(): UseAuth {
  const shared = useSyncExternalStore(authStore.subscribe, authStore.getSnapshot, authStore.getServerSnapshot);
  const [running, setRunning] = useState(0);

  useEffect(() => authStore.retain(), []);

  const track = useCallback(async <T>(operation: () => Promise<T>): Promise<T> => {
    setRunning((n) => n + 1);
    try {
      return await operation();
    } finally {
      setRunning((n) => n - 1);
    }
  }, []);

  const signInWithEmail = useCallback(
    (email: string) =>
      track(async (): Promise<AuthResult> => {
        try {
          const { error } = await (
            await getClient()
          ).auth.signInWithOtp({ email, options: { shouldCreateUser: true } });
          return { data: null, error: error ? toAuthError(error) : null };
        } catch (error) {
          return { data: null, error: toAuthError(error) };
        }
      }),
    [track],
  );

  const verifyOtp = useCallback(
    (email: string, token: string) =>
      track(async (): Promise<AuthResult<Session>> => {
        try {
          const { data, error } = await (await getClient()).auth.verifyOtp({ email, token, type: "email" });
          if (error) return { data: null, error: toAuthError(error) };
          return { data: data.session, error: null };
        } catch (error) {
          return { data: null, error: toAuthError(error) };
        }
      }),
    [track],
  );

  const withProvider = useCallback(
    (provider: "google" | "github") =>
      track(async (): Promise<AuthResult> => {
        const { error } = await signInWithOAuthDesktop(provider);
        if (!error) return { data: null, error: null };
        // A failure without a message (the shell refusing to open the browser
        // rejects with bare text) shows no text.
        if (authErrors.isAuthError(error) || error instanceof BackendNotConfiguredError)
          return { data: null, error: { message: toAuthError(error).message } };
        return { data: null, error: { message: error instanceof Error ? error.message : "" } };
      }),
    [track],
  );

  const signInWithGoogle = useCallback(() => withProvider("google"), [withProvider]);
  const signInWithGithub = useCallback(() => withProvider("github"), [withProvider]);

  return {
    ...shared,
    isLoading: shared.isLoading || running > 0,
    signInWithEmail,
    verifyOtp,
    signInWithGoogle,
    signInWithGithub,
    signOut,
  };
}
