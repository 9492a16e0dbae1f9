"use client";
// Shown in the system browser at the end of an OAuth sign-in: hands the
// result to the program as a kolvex://auth/callback link.
import { Check } from "lucide-react";
import { useEffect, useState } from "react";
import { AUTH_CALLBACK_LINK, redactLink } from "@/lib/auth/links";

export const DONE_AFTER_MS = 1000;

/** The link for the program: the page's fragment if it has one, else its query. */
export function callbackTarget(location: Pick<Location, "hash" | "search">): string {
  if (location.hash && location.hash !== "#") return AUTH_CALLBACK_LINK + location.hash;
  if (location.search && location.search !== "?") return AUTH_CALLBACK_LINK + location.search;
  return AUTH_CALLBACK_LINK;
}

export function DesktopCallbackPage() {
  const [done, setDone] = useState(false);

  useEffect(() => {
    const target = callbackTarget(window.location);
    // The one-time code must not stay in the browser's history.
    window.history.replaceState(null, "", window.location.pathname);
    console.log("[DesktopCallback] Redirecting to:", redactLink(target));
    window.location.href = target;
    const timer = setTimeout(() => setDone(true), DONE_AFTER_MS);
    return () => clearTimeout(timer);
  }, []);

  return (
    <main className="flex min-h-screen items-center justify-center p-6">
      {done ? (
        <div className="flex flex-col items-center gap-3 text-center">
          <div className="flex size-12 items-center justify-center rounded-full bg-green-500/15 text-green-600">
            <Check className="size-6" aria-hidden="true" />
          </div>
          <h1 className="text-xl font-semibold">Sign in successful</h1>
          <p className="text-sm text-muted-foreground">You can close this tab</p>
        </div>
      ) : (
        <div className="flex flex-col items-center gap-3 text-center">
          <div className="size-8 animate-spin rounded-full border-2 border-muted border-t-foreground" role="status" />
          <p className="text-sm text-muted-foreground">Redirecting to kolvex...</p>
        </div>
      )}
    </main>
  );
}
