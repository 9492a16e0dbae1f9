// Links in an article are feed-controlled: they are resolved against the
// article's own address and only web and mail links leave the page.

const OPENABLE = new Set(["http:", "https:", "mailto:"]);

/** The absolute address to open for a link in an article, or null when it must not be opened. */
export function articleLinkTarget(href: string, articleUrl: string | undefined): string | null {
  let url: URL;
  try {
    url = articleUrl ? new URL(href, articleUrl) : new URL(href);
  } catch {
    return null;
  }
  return OPENABLE.has(url.protocol) ? url.href : null;
}
