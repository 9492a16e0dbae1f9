// Publishers inject "related story" teasers into article bodies as div blocks;
// the reader cuts each such block whole, nested divs included.

const MARK = "injected-related-story";

/** The end (exclusive) of the div opening at `start`, or -1 when it never closes. */
function balancedDivEnd(text: string, start: number): number {
  let depth = 0;
  let at = start;
  // Each search result stays valid until the scan passes it.
  let open = text.indexOf("<div", at);
  let close = text.indexOf("</div>", at);
  for (;;) {
    if (close < 0) return -1;
    if (open >= 0 && open < close) {
      depth++;
      at = open + 4;
      open = text.indexOf("<div", at);
    } else {
      depth--;
      at = close + 6;
      if (depth === 0) return at;
      close = text.indexOf("</div>", at);
      if (open >= 0 && open < at) open = text.indexOf("<div", at);
    }
  }
}

/** The text without its related-story blocks; a block that never closes stops the cutting. */
export function removeRelatedStories(html: string): string {
  let text = html;
  let searchFrom = 0;
  for (;;) {
    const mark = text.indexOf(MARK, searchFrom);
    if (mark < 0) return text;
    const start = text.lastIndexOf("<div", mark);
    if (start < 0) return text;
    const end = balancedDivEnd(text, start);
    if (end < 0) return text;
    text = text.slice(0, start) + text.slice(end);
    // Nothing before the cut held the mark, but the join may have formed one.
    searchFrom = Math.max(0, start - MARK.length);
  }
}
