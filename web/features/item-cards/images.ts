// Image discovery in feed HTML. Feed content is outside input, so every pass
// is a single left-to-right scan: no pattern here can backtrack over the text.

const EXTENSIONS = [".jpeg", ".jpg", ".png", ".gif", ".webp"];
const IMG_ATTRIBUTES = ["data-lazy-src", "data-src", "data-original", "data-srcset", "srcset", "src"];
const SRCSET_ATTRIBUTES = new Set(["data-srcset", "srcset"]);

/** Lower-cases ASCII letters only, so indexes stay those of the original text. */
function asciiLower(text: string): string {
  const lower = text.toLowerCase();
  return lower.length === text.length ? lower : text.replace(/[A-Z]+/g, (run) => run.toLowerCase());
}

const QUOTE_DOUBLE = 34;
const QUOTE_SINGLE = 39;

function isQuoteCode(c: number): boolean {
  return c === QUOTE_DOUBLE || c === QUOTE_SINGLE;
}

/** The white space of a regular expression's \s. */
function isSpaceCode(c: number): boolean {
  if (c <= 32) return c === 32 || (c >= 9 && c <= 13);
  if (c < 160) return false;
  return (
    c === 160 ||
    c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 ||
    c === 0x2029 ||
    c === 0x202f ||
    c === 0x205f ||
    c === 0x3000 ||
    c === 0xfeff
  );
}

function isUrlCode(c: number): boolean {
  return !isQuoteCode(c) && !isSpaceCode(c) && c !== 60 && c !== 62;
}

/** The normalised file name of an image URL, so size variants of one picture compare equal. */
export function imageKey(url: string): string {
  let path: string;
  try {
    path = new URL(url).pathname;
  } catch {
    return url.toLowerCase();
  }
  const segment = path.split("/").filter(Boolean).pop() ?? "";
  return segment
    .split("?")[0]
    .replace(/-\d+x\d+\./, ".")
    .replace(/_\d+x\d+\./, ".")
    .toLowerCase();
}

/** Value of the first `name="..."` in a tag; for a srcset only its first token. */
function attributeValue(tag: string, lowerTag: string, name: string): string | null {
  const at = lowerTag.indexOf(`${name}=`);
  if (at < 0) return null;
  const open = at + name.length + 1;
  if (!isQuoteCode(tag.charCodeAt(open))) return null;
  let end = open + 1;
  const srcset = SRCSET_ATTRIBUTES.has(name);
  for (; end < tag.length; end++) {
    const c = tag.charCodeAt(end);
    if (isQuoteCode(c) || (srcset && (isSpaceCode(c) || c === 44))) break;
  }
  if (!srcset && end >= tag.length) return null;
  return tag.slice(open + 1, end);
}

function imgTagCandidates(html: string, lower: string, out: string[]) {
  let from = 0;
  for (;;) {
    const start = lower.indexOf("<img", from);
    if (start < 0) return;
    const end = html.indexOf(">", start);
    if (end < 0) return;
    const tag = html.slice(start, end + 1);
    const lowerTag = lower.slice(start, end + 1);
    for (const name of IMG_ATTRIBUTES) {
      const value = attributeValue(tag, lowerTag, name);
      if (value && !value.toLowerCase().startsWith("data:")) {
        out.push(value);
        break;
      }
    }
    from = end + 1;
  }
}

function urlAttributeCandidates(html: string, lower: string, out: string[]) {
  // nextQuote[i]: the first quote at or after i, found in one backward pass.
  const nextQuote = new Int32Array(html.length + 1).fill(-1);
  for (let i = html.length - 1; i >= 0; i--) nextQuote[i] = isQuoteCode(html.charCodeAt(i)) ? i : nextQuote[i + 1];
  let from = 0;
  for (;;) {
    const at = lower.indexOf("url=", from);
    if (at < 0) return;
    const open = at + 4;
    from = open;
    if (!isQuoteCode(html.charCodeAt(open))) continue;
    const close = nextQuote[open + 1];
    if (close < 0) continue;
    const value = html.slice(open + 1, close);
    const lowerValue = asciiLower(value);
    if (EXTENSIONS.some((ext) => lowerValue.includes(ext))) out.push(value);
    from = close + 1;
  }
}

function bareUrlCandidates(html: string, lower: string, out: string[]) {
  const n = html.length;
  let pos = 0;
  while (pos < n) {
    const http = lower.indexOf("http", pos);
    if (http < 0) return;
    const prefix = lower.startsWith("https://", http) ? 8 : lower.startsWith("http://", http) ? 7 : 0;
    if (prefix === 0) {
      pos = http + 1;
      continue;
    }
    // The run of URL characters from here, and the last extension in it.
    let runEnd = http + prefix;
    while (runEnd < n && isUrlCode(html.charCodeAt(runEnd))) runEnd++;
    let cut = -1;
    for (let i = http + prefix + 1; i < runEnd; i++) {
      if (html.charCodeAt(i) !== 46) continue;
      const ext = EXTENSIONS.find((e) => lower.startsWith(e, i) && i + e.length <= runEnd);
      if (ext) cut = i + ext.length;
    }
    if (cut < 0) {
      // No later start inside this run can reach an extension either.
      pos = runEnd + 1;
      continue;
    }
    let end = cut;
    if (html[end] === "?") end = runEnd;
    out.push(html.slice(http, end));
    pos = end;
  }
}

/** Image URLs found in HTML, in the order found, one per file name. */
export function extractContentImages(html: string | null | undefined): string[] {
  if (!html) return [];
  const lower = asciiLower(html);
  const candidates: string[] = [];
  imgTagCandidates(html, lower, candidates);
  urlAttributeCandidates(html, lower, candidates);
  bareUrlCandidates(html, lower, candidates);
  const keys = new Set<string>();
  const out: string[] = [];
  for (const url of candidates) {
    if (!url || url.toLowerCase().startsWith("data:")) continue;
    const key = imageKey(url);
    if (keys.has(key)) continue;
    keys.add(key);
    out.push(url);
  }
  return out;
}

interface ImageSource {
  imageUrl?: string;
  imageExtraction?: string;
  content?: string;
}

/** The item's own picture, else the first found in its content (not for og-only sources). */
export function primaryImage(item: ImageSource): string | null {
  if (item.imageUrl) return item.imageUrl;
  if (item.imageExtraction === "og-only" || !item.content) return null;
  return extractContentImages(item.content)[0] ?? null;
}
