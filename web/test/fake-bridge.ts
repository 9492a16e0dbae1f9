// An in-memory stand-in for the shell's page API, for unit tests: commands are
// answered by handlers the test supplies, and every call is recorded.
import { vi } from "vitest";
import type { KolvexPageApi, UpdateInfo } from "@/lib/bridge/globals";

export type Handler = (args: Record<string, unknown>) => unknown;

export function installFakeBridge(handlers: Record<string, Handler> = {}) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const listeners = new Map<string, Set<(e: unknown) => void>>();
  let nextId = 1;
  const api = {
    core: {
      invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
        // Copy as the real transport would: by JSON.
        const sent = JSON.parse(JSON.stringify(args));
        calls.push({ cmd, args: sent });
        const handler = handlers[cmd];
        if (!handler) throw `command ${cmd} not found`;
        return handler(sent);
      }),
    },
    event: {
      listen: vi.fn(async (name: string, handler: (e: unknown) => void) => {
        const set = listeners.get(name) ?? new Set();
        set.add(handler);
        listeners.set(name, set);
        return () => set.delete(handler);
      }),
      unlisten: vi.fn(async () => {}),
    },
    opener: { openUrl: vi.fn(async () => {}) },
    deepLink: { getCurrent: vi.fn(async () => null), onOpenUrl: vi.fn(async () => () => {}) },
    process: { relaunch: vi.fn(async () => {}) },
    updater: {
      check: vi.fn(async (): Promise<UpdateInfo | null> => null),
      downloadAndInstall: vi.fn(async (_version: string) => {}),
    },
    app: { getVersion: vi.fn(async () => "0.1.18") },
    http: { fetch: vi.fn() },
  } satisfies KolvexPageApi;
  window.__KOLVEX__ = api as unknown as KolvexPageApi;
  const emit = (name: string, payload: unknown) =>
    listeners.get(name)?.forEach((h) => h({ event: name, id: nextId++, payload }));
  return { api, calls, emit, handlers };
}
