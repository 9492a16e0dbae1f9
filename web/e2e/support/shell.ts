// Makes a page believe it runs inside the desktop shell: an init script
// defines the two injected globals before any page script runs and routes
// commands and events to the core's test server over loopback.
import type { Page } from "@playwright/test";

export interface ShellOptions {
  /** The core's test server; without it every command rejects. */
  coreUrl?: string;
}

function installShell({ coreUrl }: ShellOptions) {
  type Handler = (event: { event: string; id: number; payload: unknown }) => void;
  const listeners = new Map<number, { name: string; handler: Handler }>();
  let nextId = 1;
  let polling = false;
  let after = 0;
  const opened: string[] = [];

  async function invoke(cmd: string, args: Record<string, unknown> = {}) {
    if (!coreUrl) throw `command ${cmd} not found`;
    // text/plain keeps the request simple, so no CORS preflight is needed.
    const response = await fetch(`${coreUrl}/invoke`, {
      method: "POST",
      headers: { "Content-Type": "text/plain" },
      body: JSON.stringify({ cmd, args }),
    });
    const envelope = await response.json();
    if (envelope.ok) return envelope.value ?? null;
    throw envelope.error;
  }

  async function poll() {
    if (polling || !coreUrl) return;
    polling = true;
    while (listeners.size > 0) {
      try {
        const events: { seq: number; event: string; payload: unknown }[] = await (
          await fetch(`${coreUrl}/events?after=${after}`)
        ).json();
        for (const e of events) {
          after = Math.max(after, e.seq);
          for (const [id, l] of listeners) if (l.name === e.event) l.handler({ event: e.event, id, payload: e.payload });
        }
      } catch {
        await new Promise((ok) => setTimeout(ok, 500));
      }
    }
    polling = false;
  }

  async function unlisten(_name: string, id: number) {
    listeners.delete(id);
  }

  async function listen(name: string, handler: Handler) {
    const id = nextId++;
    listeners.set(id, { name, handler });
    void poll();
    return () => void unlisten(name, id);
  }

  const w = window as unknown as Record<string, unknown>;
  w.__KOLVEX_IPC__ = { postMessage() {} };
  w.__KOLVEX__ = {
    core: { invoke },
    event: { listen, unlisten },
    opener: { openUrl: async (url: string) => void opened.push(url) },
    deepLink: {
      getCurrent: async () => null,
      onOpenUrl: (handler: (urls: string[]) => void) =>
        listen("deep-link://new-url", (e) => handler(e.payload as string[])),
    },
    process: { relaunch: async () => location.reload() },
    // No release is offered to page tests.
    updater: { check: async () => null, downloadAndInstall: async () => {} },
    app: { getVersion: async () => "0.1.18" },
    http: {
      fetch: async () => {
        throw "not allowed";
      },
    },
  };
  w.__openedUrls = opened;
  // What the shell does when a second launch hands over a link.
  w.__deliverSecondLaunchLink = (url: string) => {
    for (const [id, l] of listeners)
      if (l.name === "deep-link-received") l.handler({ event: "deep-link-received", id, payload: url });
  };
}

export async function actAsShell(page: Page, options: ShellOptions = {}): Promise<void> {
  await page.addInitScript(installShell, options);
}
