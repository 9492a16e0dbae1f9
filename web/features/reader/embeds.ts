// Video and post embeds in feed HTML become markers the reader renders as its
// own players. Feed content is outside input: ids are matched as plain text
// (never spliced into a pattern) and each pass is a single scan.
import { EMBED_SETTINGS } from "./embed-settings";

export interface EmbedExtraction {
  text: string;
  ids: string[];
}

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const hostPattern = (domains: readonly string[]) => `(?:www\\.)?(?:${domains.map(escapeRegExp).join("|")})`;

const YOUTUBE_SRC = new RegExp(`src="https?://${hostPattern(EMBED_SETTINGS.youtube.domains)}/embed/([^"?&/]+)`, "gi");
const INSTAGRAM_PERMALINK = new RegExp(
  `data-instgrm-permalink="https?://${hostPattern(EMBED_SETTINGS.instagram.domains)}/p/([^/?"&]+)`,
  "gi",
);

function collect(pattern: RegExp, html: string): string[] {
  const seen = new Set<string>();
  for (const match of html.matchAll(pattern)) seen.add(match[1]);
  return [...seen];
}

/** Lower-cases ASCII letters only, so indexes stay those of the original text. */
function asciiLower(text: string): string {
  return text.replace(/[A-Z]+/g, (run) => run.toLowerCase());
}

/**
 * The quoted value of attribute `name` inside one tag, read as the pattern
 * `[^>]*name="([^"]*)"` would from `from`: the attribute must start before
 * the tag's first ">", and the last such attribute for which `accept` holds
 * is taken. Answers the index after the closing quote, or -1.
 */
function attributeAfter(lower: string, from: number, name: string, accept: (value: string) => boolean): number {
  const gt = lower.indexOf(">", from);
  const limit = gt < 0 ? lower.length : gt;
  const needle = `${name}="`;
  const starts: number[] = [];
  for (let at = lower.indexOf(needle, from); at >= 0 && at < limit; at = lower.indexOf(needle, at + 1)) starts.push(at);
  for (let i = starts.length - 1; i >= 0; i--) {
    const open = starts[i] + needle.length;
    const close = lower.indexOf('"', open);
    if (close < 0) continue;
    if (accept(lower.slice(open, close))) return close + 1;
  }
  return -1;
}

/** Where a tag opened at `start` ends: after the next ">" past `from`, or -1. */
function tagEnd(lower: string, from: number): number {
  const gt = lower.indexOf(">", from);
  return gt < 0 ? -1 : gt + 1;
}

/**
 * Replaces elements that `match` recognises. `match` answers the end of the
 * element opened at a start, or -1; a start that fails lets the scan skip to
 * the end of its tag, since later starts in the same tag see no more.
 */
function replaceElements(
  text: string,
  opener: string,
  match: (lower: string, start: number) => number,
  replacement: string,
  limit = Infinity,
): string {
  const lower = asciiLower(text);
  let out = "";
  let copied = 0;
  let from = 0;
  let done = 0;
  while (done < limit) {
    const start = lower.indexOf(opener, from);
    if (start < 0) break;
    const end = match(lower, start);
    if (end < 0) {
      const gt = lower.indexOf(">", start);
      if (gt < 0) break;
      from = gt + 1;
      continue;
    }
    out += text.slice(copied, start) + replacement;
    copied = from = end;
    done++;
  }
  return out + text.slice(copied);
}

/** `value` holds `first`, and after it `second`. */
function holdsInOrder(value: string, first: string, second: string): boolean {
  const at = value.indexOf(first);
  return at >= 0 && value.indexOf(second, at + first.length) >= 0;
}

function youtubeIframeEnd(id: string) {
  const wanted = `embed/${asciiLower(id)}`;
  return (lower: string, start: number): number => {
    const afterSrc = attributeAfter(lower, start + 7, "src", (v) => holdsInOrder(v, "youtube", wanted));
    if (afterSrc < 0) return -1;
    const end = tagEnd(lower, afterSrc);
    if (end < 0) return -1;
    const close = /\s*<\/iframe>/y;
    close.lastIndex = end;
    return close.test(lower) ? close.lastIndex : -1;
  };
}

function instagramBlockquoteEnd(code: string) {
  const wanted = asciiLower(code);
  return (lower: string, start: number): number => {
    const afterClass = attributeAfter(lower, start + 11, "class", (v) => v.includes("instagram-media"));
    if (afterClass < 0) return -1;
    const afterLink = attributeAfter(lower, afterClass, "data-instgrm-permalink", (v) => v.includes(wanted));
    if (afterLink < 0) return -1;
    const end = tagEnd(lower, afterLink);
    if (end < 0) return -1;
    const close = lower.indexOf("</blockquote>", end);
    return close < 0 ? -1 : close + 13;
  };
}

/** Every YouTube player iframe becomes "{{YOUTUBE:<id>}}" on a line of its own. */
export function extractYouTubeEmbeds(html: string): EmbedExtraction {
  const ids = collect(YOUTUBE_SRC, html);
  let text = html;
  for (const id of ids) text = replaceElements(text, "<iframe", youtubeIframeEnd(id), `\n{{YOUTUBE:${id}}}\n`);
  return { text, ids };
}

/** The first post blockquote of each permalink becomes "{{INSTAGRAM:<code>}}". */
export function extractInstagramEmbeds(html: string): EmbedExtraction {
  const ids = collect(INSTAGRAM_PERMALINK, html);
  let text = html;
  for (const code of ids) {
    text = replaceElements(text, "<blockquote", instagramBlockquoteEnd(code), `\n{{INSTAGRAM:${code}}}\n`, 1);
  }
  return { text, ids };
}

const YOUTUBE_MARKER = /\{\{YOUTUBE:([A-Za-z0-9_-]+)\}\}/;
const INSTAGRAM_MARKER = /\{\{INSTAGRAM:([A-Za-z0-9_-]+)\}\}/;

export type ReaderBlock =
  { kind: "youtube"; id: string } | { kind: "instagram"; code: string } | { kind: "html"; html: string };

/** What one paragraph shows: its first video, else its first post, else its HTML. */
export function readerBlock(paragraph: string): ReaderBlock {
  const video = YOUTUBE_MARKER.exec(paragraph);
  if (video) return { kind: "youtube", id: video[1] };
  const post = INSTAGRAM_MARKER.exec(paragraph);
  if (post) return { kind: "instagram", code: post[1] };
  return { kind: "html", html: paragraph };
}
