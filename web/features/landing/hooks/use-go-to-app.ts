"use client";

import { useRouter } from "next/navigation";
import { useCallback } from "react";
import { isDesktopShell } from "@/lib/bridge/globals";
import { APP_SUBDOMAIN_URL } from "@/lib/constants";

/** "/app" inside the shell, the hosted web application elsewhere. */
export function appAddress(): string {
  return isDesktopShell() ? "/app" : APP_SUBDOMAIN_URL;
}

export function useGoToApp(): () => void {
  const router = useRouter();
  return useCallback(() => {
    const address = appAddress();
    if (address.startsWith("http")) window.location.href = address;
    else router.push(address);
  }, [router]);
}
