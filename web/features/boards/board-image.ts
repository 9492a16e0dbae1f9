// A saved item's own picture: its imageUrl, else the quoted value after the
// last src= of the first img tag in its content that has one. Scans once per
// tag, so long or hostile content cannot stall the board view.

interface ImageSource {
  imageUrl?: string;
  imageExtraction?: string;
  content?: string;
}

function quotedAfter(tag: string, lowered: string): string | null {
  let at = lowered.length;
  while ((at = lowered.lastIndexOf("src=", at - 1)) >= 0) {
    const quote = tag[at + 4];
    if (quote === '"' || quote === "'") {
      const start = at + 5;
      let end = start;
      while (end < tag.length && tag[end] !== '"' && tag[end] !== "'") end += 1;
      if (end < tag.length && end > start) return tag.slice(start, end);
    }
    if (at === 0) break;
  }
  return null;
}

export function firstImgSrc(content: string): string | null {
  const lowered = content.toLowerCase();
  let from = 0;
  for (;;) {
    const start = lowered.indexOf("<img", from);
    if (start < 0) return null;
    const close = lowered.indexOf(">", start + 4);
    const end = close < 0 ? content.length : close;
    const value = quotedAfter(content.slice(start + 4, end), lowered.slice(start + 4, end));
    if (value !== null) return value;
    // A later "<img" inside this tag sees only part of the same text.
    if (close < 0) return null;
    from = end;
  }
}

export function boardItemImage(item: ImageSource): string | null {
  if (item.imageUrl) return item.imageUrl;
  if (item.imageExtraction === "og-only" || !item.content || typeof item.content !== "string") return null;
  return firstImgSrc(item.content);
}
