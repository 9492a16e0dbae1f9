// Serves the static export on 127.0.0.1 the way a static host does: "/x"
// answers x.html when it exists, unknown paths the not-found page.
import { createReadStream, existsSync, readFileSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, resolve } from "node:path";

export const OUT_DIR = resolve(__dirname, "../../out");

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".txt": "text/plain; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".png": "image/png",
  ".ico": "image/x-icon",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".xml": "application/xml",
};

function resolveFile(pathname: string, root: string): string | null {
  const clean = normalize(decodeURIComponent(pathname)).replace(/^(\.\.[/\\])+/, "");
  const base = join(root, clean);
  if (!base.startsWith(root)) return null;
  for (const candidate of [base, `${base}.html`, join(base, "index.html")]) {
    if (existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  }
  return null;
}

export interface StaticSite {
  origin: string;
  close(): Promise<void>;
}

export interface StaticSiteOptions {
  /** The export to serve; OUT_DIR by default. */
  root?: string;
  /** Text replacements in scripts and pages, given the server's own origin. */
  replacements?: (origin: string) => [string, string][];
}

export async function startStaticSite(options: StaticSiteOptions = {}): Promise<StaticSite> {
  const root = options.root ?? OUT_DIR;
  if (!existsSync(join(root, "index.html"))) throw new Error(`no static export in ${root}: run npm run build`);
  let replacements: [string, string][] = [];
  const server: Server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const file = resolveFile(url.pathname, root);
    const path = file ?? join(root, "404.html");
    const type = TYPES[extname(path)] ?? "application/octet-stream";
    res.writeHead(file ? 200 : 404, { "Content-Type": type });
    if (replacements.length > 0 && /^(text\/html|text\/javascript)/.test(type)) {
      let text = readFileSync(path, "utf8");
      for (const [from, to] of replacements) text = text.split(from).join(to);
      res.end(text);
      return;
    }
    createReadStream(path).pipe(res);
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const { port } = server.address() as AddressInfo;
  const origin = `http://127.0.0.1:${port}`;
  replacements = options.replacements?.(origin) ?? [];
  return {
    origin,
    close: () => new Promise<void>((ok) => server.close(() => ok())),
  };
}
