// Feeds of the built-in sources, served on loopback. The core's test server
// is pointed here (kolvexctl serve --feed-origin), so a source's feed is
// GET /<category>/<source name>. Every source gets its own dated items, and a
// test can publish newer ones while the page runs.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

// 1x1 PNG.
const PIXEL = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);

export interface FixtureItem {
  title: string;
  path: string;
  /** Left out of the feed when absent: the core dates such an item itself. */
  pubDate?: Date;
  /** The item's HTML; by default a paragraph and a picture. */
  description?: string;
  enclosure?: { url: string; type: string };
}

/** A fixed answer for one path: a file, or only a status. */
export interface FixtureFile {
  status?: number;
  type?: string;
  body?: Buffer | string;
}

export interface FeedServer {
  origin: string;
  /** Source names asked for so far, by category. */
  requested: Map<string, Set<string>>;
  /** Adds `count` items to one source, published `aheadMs` from now. */
  publish(category: string, source: string, count: number, aheadMs?: number): void;
  /** Puts items of the test's own at the top of one source. */
  add(category: string, source: string, ...items: FixtureItem[]): void;
  /** Answers for further paths, such as pictures and audio files. */
  files: Map<string, FixtureFile>;
  /** Sources ("<category>/<source>") whose feed gives the time it is served as its lastBuildDate. */
  builtWhenServed: Set<string>;
  close(): Promise<void>;
}

const xml = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

/** An RSS document of the items; links and default pictures are on `origin`. */
export function rssFeed(title: string, items: FixtureItem[], origin: string, lastBuildDate?: Date): string {
  const entries = items
    .map(
      (item) =>
        `<item><title>${xml(item.title)}</title><link>${origin}${item.path}</link>` +
        (item.pubDate ? `<pubDate>${item.pubDate.toUTCString()}</pubDate>` : "") +
        `<category>Music</category>` +
        `<description>${xml(item.description ?? `<p>About ${item.title}.</p><img src="${origin}/img${item.path}.png">`)}</description>` +
        (item.enclosure
          ? `<enclosure url="${xml(item.enclosure.url)}" type="${xml(item.enclosure.type)}" length="0"/>`
          : "") +
        `</item>`,
    )
    .join("");
  const built = lastBuildDate ? `<lastBuildDate>${lastBuildDate.toUTCString()}</lastBuildDate>` : "";
  return `<?xml version="1.0"?><rss version="2.0"><channel><title>${xml(title)}</title>${built}${entries}</channel></rss>`;
}

/** Answers a file, honouring a byte range as media elements ask for one to seek. */
function serveFile(req: IncomingMessage, res: ServerResponse, file: FixtureFile) {
  const body = Buffer.from(file.body ?? "");
  const headers: Record<string, string> = {
    "Accept-Ranges": "bytes",
    ...(file.type ? { "Content-Type": file.type } : {}),
  };
  const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range ?? "");
  if (!range || (file.status ?? 200) !== 200) {
    res.writeHead(file.status ?? 200, headers).end(body);
    return;
  }
  const start = range[1] ? Number(range[1]) : Math.max(0, body.length - Number(range[2]));
  const end = range[1] && range[2] ? Math.min(Number(range[2]), body.length - 1) : body.length - 1;
  if (start >= body.length || start > end) {
    res.writeHead(416, { "Content-Range": `bytes */${body.length}` }).end();
    return;
  }
  res
    .writeHead(206, { ...headers, "Content-Range": `bytes ${start}-${end}/${body.length}` })
    .end(body.subarray(start, end + 1));
}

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

  const builtWhenServed = new Set<string>();
  const rss = (category: string, source: string) =>
    rssFeed(
      source,
      itemsOf(category, source),
      origin,
      builtWhenServed.has(`${category}/${source}`) ? new Date() : undefined,
    );

  const files = new Map<string, FixtureFile>();
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    const file = files.get(path);
    if (file) {
      serveFile(req, res, file);
      return;
    }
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
    add(category, source, ...added) {
      itemsOf(category, source).unshift(...added);
    },
    files,
    builtWhenServed,
    close: () => new Promise<void>((ok) => server.close(() => ok())),
  };
}
