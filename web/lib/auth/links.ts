/** A link as it may be logged: cut before its query or fragment. */
export function redactLink(url: string): string {
  const cut = url.search(/[?#]/);
  return cut === -1 ? url : url.slice(0, cut);
}

export const AUTH_CALLBACK_LINK = "kolvex://auth/callback";
