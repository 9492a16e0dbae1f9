"use client";

import { useRouter } from "next/navigation";
import { useEffect } from "react";
import { isDesktopShell } from "@/lib/bridge/globals";
import { useInShell } from "../hooks/use-in-shell";

/** Inside the desktop shell, hands the window to the application page at once. */
export function DesktopRedirect() {
  const router = useRouter();
  const inShell = useInShell();

  useEffect(() => {
    if (isDesktopShell()) router.replace("/app");
  }, [router]);

  if (!inShell) return null;
  return (
    <div className="landing-page flex min-h-screen items-center justify-center bg-background">
      <p className="animate-pulse text-muted-foreground">Loading...</p>
    </div>
  );
}
