"use client";

import { useRouter } from "next/navigation";
import { useEffect } from "react";
import { APP_SUBDOMAIN_URL } from "@/lib/constants";

/** On the hosted site, passes a sign-in code in the query on to the callback route. */
export function OAuthCodeHandler() {
  const router = useRouter();
  useEffect(() => {
    const code = new URLSearchParams(window.location.search).get("code");
    if (!code) return;
    // Encoded, so a crafted code cannot add parameters of its own.
    router.replace(`/auth/callback?code=${encodeURIComponent(code)}&next=${encodeURIComponent(APP_SUBDOMAIN_URL)}`);
  }, [router]);
  return null;
}
