// What the console may show of outside input.
/** An address as the console may show it: without user-info, query and fragment. */
export function linkForLog(url: string): string {
  try {
    const parsed = new URL(url);
    return `${parsed.protocol}${parsed.host ? `//${parsed.host}` : ""}${parsed.pathname}`;
  } catch {
    return url.split(/[?#]/)[0];
  }
}
