import type { BridgeEvent } from "./types";

/** The global page API that the desktop shell injects before any page script runs. */
export interface KolvexPageApi {
  core: { invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> };
  event: {
    listen(name: string, handler: (event: BridgeEvent<unknown>) => void): Promise<() => void>;
    unlisten(name: string, id: number): Promise<void>;
  };
  opener: { openUrl(url: string): Promise<void> };
  deepLink: {
    getCurrent(): Promise<string[] | null>;
    onOpenUrl(handler: (urls: string[]) => void): Promise<() => void>;
  };
  process: { relaunch(): Promise<void> };
  updater: {
    check(): Promise<UpdateInfo | null>;
    downloadAndInstall(version: string): Promise<void>;
  };
  app: { getVersion(): Promise<string> };
  http: {
    fetch(url: string, init?: unknown): Promise<{ status: number; headers: Record<string, string>; body: string }>;
  };
}

/** A release newer than the running program, as the shell's updater reports it. */
export interface UpdateInfo {
  version: string;
  currentVersion: string;
  date: string;
  body: string;
}

/** The shell's IPC transport; the page itself goes through the page API. */
export interface KolvexIpc {
  postMessage(text: string): void;
}

declare global {
  interface Window {
    __KOLVEX__?: KolvexPageApi;
    __KOLVEX_IPC__?: KolvexIpc;
  }
}

/** True when the page runs inside the desktop shell (either injected object present). */
export function isDesktopShell(): boolean {
  return typeof window !== "undefined" && (window.__KOLVEX_IPC__ !== undefined || window.__KOLVEX__ !== undefined);
}

/** The injected page API; throws when the page is not inside the shell. */
export function pageApi(): KolvexPageApi {
  const api = typeof window === "undefined" ? undefined : window.__KOLVEX__;
  if (!api) throw new Error("desktop bridge unavailable");
  return api;
}
