// Nothing a page test starts leaves the machine. The core reads its built-in
// sources and its backend from a dead loopback address unless the test
// serves them, and reaches anything else through a loopback proxy that
// refuses it and keeps what was asked. The browser sends what lies beyond
// loopback to a dead proxy (its own background traffic too, which no page
// asked for); a page's request that failed there is one the page asked for.
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";

/** A loopback address where nothing listens (the discard port). */
export const DEAD_ORIGIN = "http://127.0.0.1:9";

const LOOPBACK = "127.0.0.1,localhost,::1";

export interface Tripwire {
  origin: string;
  /** "METHOD target" of every request that reached the proxy, in order. */
  asked: string[];
  close(): Promise<void>;
}

/** A proxy on loopback that answers every request, plain or tunnelled, with 502. */
export async function startTripwire(): Promise<Tripwire> {
  const asked: string[] = [];
  const server = createServer((req, res) => {
    asked.push(`${req.method} ${req.url}`);
    res.writeHead(502).end();
  });
  server.on("connect", (req, socket) => {
    asked.push(`CONNECT ${req.url}`);
    socket.end("HTTP/1.1 502 Bad Gateway\r\n\r\n");
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  return {
    origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    asked,
    close: () =>
      new Promise<void>((ok) => {
        server.closeAllConnections();
        server.close(() => ok());
      }),
  };
}

/** How the browser fails a request sent to the dead proxy: one beyond loopback. */
export const BEYOND_LOOPBACK_ERROR = "net::ERR_PROXY_CONNECTION_FAILED";

/** Chromium never sends loopback through a proxy. */
export const OFFLINE_CHROMIUM_ARGS = [`--proxy-server=${DEAD_ORIGIN}`];

let proxy = DEAD_ORIGIN;

/** Where this worker's cores send what lies beyond loopback from now on. */
export function useProxy(origin: string): void {
  proxy = origin;
}

/** `env` with every proxy variable naming the worker's proxy, loopback exempt. */
export function offlineEnv(env: NodeJS.ProcessEnv = process.env): NodeJS.ProcessEnv {
  const out = { ...env };
  for (const name of Object.keys(out)) if (/^(http|https|all|no)_proxy$/i.test(name)) delete out[name];
  for (const name of ["http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"]) out[name] = proxy;
  out.no_proxy = out.NO_PROXY = LOOPBACK;
  return out;
}
