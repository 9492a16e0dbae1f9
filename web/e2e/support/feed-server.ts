// Feeds of the built-in sources, served on loopback. The core's test server
// is pointed here (kolvexctl serve --feed-origin), so a source's feed is
// GET /<category>/<source name>. Every source gets its own dated items, and a
// test can publish newer ones while the page runs.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";

// 1x1 PNG.
const PIXEL = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);

export interface FixtureItem {
  title: string;
  path: string;
  pubDate: Date;
}

export interface FeedServer {
  origin: string;
  /** Source names asked for so far, by category. */
  requested: Map<string, Set<string>>;
  /** Adds `count` items to one source, published `aheadMs` from now. */
  publish(category: string, source: string, count: number, aheadMs?: number): void;
  close(): Promise<void>;
}

const xml = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

/** `delayMs` holds back the feeds of one category, e.g. to let the stores load first. */
export async function startFeedServer({
  perSource = 5,
  delayMs = {},
}: { perSource?: number; delayMs?: Record<string, number> } = {}): Promise<FeedServer> {
  const items = new Map<string, FixtureItem[]>();
  const requested = new Map<string, Set<string>>();
  const base = Date.now() - 60 * 60_000;
  let origin = "";

  const itemsOf = (category: string, source: string) => {
    const key = `${category}/${source}`;
    if (!items.has(key)) {
      const slug = source.toLowerCase().replace(/[^a-z0-9]+/g, "-");
      // Distinct words per item, so no two titles are grouped as similar.
      items.set(
        key,
        Array.from({ length: perSource }, (_, n) => ({
          title: `${source} report ${n} edition`,
          path: `/article/${category}/${slug}/${n}`,
          pubDate: new Date(base - (n * 97 + slug.length * 13) * 60_000),
        })),
      );
    }
    return items.get(key)!;
  };

  const rss = (category: string, source: string) => {
    const entries = itemsOf(category, source)
      .map(
        (item) =>
          `<item><title>${xml(item.title)}</title><link>${origin}${item.path}</link>` +
          `<pubDate>${item.pubDate.toUTCString()}</pubDate><category>Music</category>` +
          `<description>${xml(`<p>About ${item.title}.</p><img src="${origin}/img${item.path}.png">`)}</description></item>`,
      )
      .join("");
    return `<?xml version="1.0"?><rss version="2.0"><channel><title>${xml(source)}</title>${entries}</channel></rss>`;
  };

  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    if (path.startsWith("/img/")) {
      res.writeHead(200, { "Content-Type": "image/png" }).end(PIXEL);
      return;
    }
    if (path.startsWith("/article/")) {
      res.writeHead(200, { "Content-Type": "text/html" });
      res.end(`<html><head><meta property="og:image" content="${origin}/img${path}.png"></head><body></body></html>`);
      return;
    }
    const [, category, source] = path.split("/");
    if (!category || !source) {
      res.writeHead(404).end();
      return;
    }
    if (!requested.has(category)) requested.set(category, new Set());
    requested.get(category)!.add(source);
    setTimeout(
      () => res.writeHead(200, { "Content-Type": "application/rss+xml" }).end(rss(category, source)),
      delayMs[category] ?? 0,
    );
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;

  return {
    origin,
    requested,
    publish(category, source, count, aheadMs = 60_000) {
      const list = itemsOf(category, source);
      const slug = source.toLowerCase().replace(/[^a-z0-9]+/g, "-");
      for (let i = 0; i < count; i++) {
        const n = list.length;
        list.unshift({
          title: `${source} fresh news ${n} edition`,
          path: `/article/${category}/${slug}/${n}`,
          pubDate: new Date(Date.now() + aheadMs),
        });
      }
    },
    close: () => new Promise<void>((ok) => server.close(() => ok())),
  };
}
