// Turns an item's HTML content into the reader's paragraphs.
//
// Each paragraph is sanitised on its own, after the text has been split: the
// markers that mark the splits are plain text a feed can also write, even
// inside an attribute value, so splitting sanitised markup could cut an
// attribute open and let its tail become live markup.
import DOMPurify from "dompurify";
import { extractInstagramEmbeds, extractYouTubeEmbeds } from "./embeds";
import { decodeEntities } from "./entities";
import { removeRelatedStories } from "./related-stories";

const ALLOWED_TAGS = ["a", "b", "strong", "i", "em", "p", "br", "span", "blockquote"];
const ALLOWED_ATTR = ["href", "class"];

const asciiLower = (text: string) => text.replace(/[A-Z]+/g, (run) => run.toLowerCase());

/** Cuts `<name ...>...</name>` elements, content and all; an unclosed one stays. */
function removeElements(text: string, name: string): string {
  const lower = asciiLower(text);
  const close = new RegExp(`</${name}\\s*>`, "g");
  const opener = new RegExp(`<${name}(?=[\\s/>])`, "g");
  let out = "";
  let copied = 0;
  for (;;) {
    opener.lastIndex = copied;
    const open = opener.exec(lower);
    if (!open) break;
    close.lastIndex = open.index;
    const end = close.exec(lower);
    if (!end) break;
    out += text.slice(copied, open.index);
    copied = end.index + end[0].length;
  }
  return out + text.slice(copied);
}

/** Cuts single tags (`<img ...>`, `</figure>`); `opener` finds where one starts. */
function removeTags(text: string, opener: RegExp): string {
  const lower = asciiLower(text);
  let out = "";
  let copied = 0;
  opener.lastIndex = 0;
  for (;;) {
    const open = opener.exec(lower);
    if (!open) break;
    const gt = lower.indexOf(">", open.index);
    if (gt < 0) break;
    out += text.slice(copied, open.index);
    copied = gt + 1;
    opener.lastIndex = copied;
  }
  return out + text.slice(copied);
}

/** Steps that only cut or mark the raw text, before anything is parsed. */
function markParagraphs(html: string): string {
  let text = extractYouTubeEmbeds(html).text;
  text = extractInstagramEmbeds(text).text;
  text = removeRelatedStories(text);
  for (const name of ["script", "style", "iframe", "video"]) text = removeElements(text, name);
  text = removeTags(text, /<img(?=[\s/>])/g);
  text = removeTags(text, /<\/?(?:figure|picture|figcaption)(?=[\s/>])/g);
  text = text.replace(/<\/(?:p|div|li|h[1-6]|blockquote)\s*>/gi, "{{PARA}}");
  text = text.replace(/<br\s*\/?>/gi, "{{BR}}");
  return decodeEntities(text);
}

/**
 * One paragraph's markup, sanitised with the reader's allow-list; its links
 * keep their target in data-href, so a click never navigates the page.
 */
function sanitisePiece(piece: string): string {
  const holder = DOMPurify.sanitize(piece, { ALLOWED_TAGS, ALLOWED_ATTR, RETURN_DOM: true });
  if (!holder) return "";
  for (const link of holder.querySelectorAll("a")) {
    const href = link.getAttribute("href");
    if (href !== null) {
      link.setAttribute("data-href", href);
      link.removeAttribute("href");
    }
    link.setAttribute("rel", "noopener noreferrer");
    link.setAttribute("data-external-link", "true");
    link.style.cursor = "pointer";
  }
  return holder.innerHTML;
}

/** The paragraphs of an item's HTML: allowed markup or an embed marker each. */
export function buildReaderParagraphs(html: string): string[] {
  const paragraphs: string[] = [];
  for (const raw of markParagraphs(html).split("{{PARA}}")) {
    const piece = sanitisePiece(raw).split("{{BR}}").join("\n").trim();
    if (piece && piece !== paragraphs.at(-1)) paragraphs.push(piece);
  }
  return paragraphs;
}

/** A snippet as plain text: every tag dropped, references decoded. */
export function snippetText(snippet: string | undefined): string {
  if (!snippet) return "";
  const holder = DOMPurify.sanitize(snippet, { ALLOWED_TAGS: [], RETURN_DOM: true });
  return decodeEntities(holder?.textContent ?? "");
}
