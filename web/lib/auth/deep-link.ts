// Reception of kolvex:// links: at launch (the shell's current-links query),
// while running (the plug-in's new-link event) and from a second launch (the
// core's "deep-link-received"). Links are logged without query or fragment.
import { pageApi } from "@/lib/bridge/globals";
import { listen } from "@/lib/bridge/invoke";
import { getClient } from "./client";
import { AUTH_CALLBACK_LINK, redactLink } from "./links";

// Parameters that would carry a session in the link itself. Such links are
// refused: any web page can send one, and the code flow never produces them.
const TOKEN_PARAMS = ["access_token", "refresh_token", "provider_token", "provider_refresh_token"];

function paramNames(params: URLSearchParams): string[] {
  return [...new Set(params.keys())];
}

/** Turns a callback link into a session; every failure is only logged. */
export async function handleAuthCallback(url: string): Promise<void> {
  console.log("[DeepLink] handleAuthCallback called with URL:", redactLink(url));
  try {
    const parsed = new URL(url);
    const hash = new URLSearchParams(parsed.hash.replace(/^#/, ""));
    console.log("[DeepLink] Hash params:", paramNames(hash));
    const query = new URLSearchParams(parsed.search);
    console.log("[DeepLink] Query params:", paramNames(query));
    const tokenNames = [...paramNames(hash), ...paramNames(query)].filter((n) => TOKEN_PARAMS.includes(n));
    if (tokenNames.length > 0) {
      console.warn("[DeepLink] Ignoring tokens in callback URL, only a code is accepted:", tokenNames.join(", "));
    }
    const code = query.get("code") ?? hash.get("code");
    if (code) {
      console.log("[DeepLink] Exchanging code for session");
      const { error } = await (await getClient()).auth.exchangeCodeForSession(code);
      if (error) console.error("[DeepLink] exchangeCodeForSession error:", error.message);
      else console.log("[DeepLink] Code exchange successful");
      return;
    }
    if (tokenNames.length === 0) console.warn("[DeepLink] No tokens or code found in callback URL");
  } catch (error) {
    console.error("[DeepLink] Failed to handle auth callback:", error instanceof Error ? error.message : String(error));
  }
}

/** Routes one link; only the sign-in callback is known. */
export async function handleDeepLink(url: string): Promise<void> {
  console.log("[DeepLink] Handling URL:", redactLink(url));
  if (url.startsWith(AUTH_CALLBACK_LINK)) {
    await handleAuthCallback(url);
    return;
  }
  console.warn("[DeepLink] Unknown deep link URL:", redactLink(url));
}

async function handleInOrder(urls: string[]): Promise<void> {
  for (const url of urls) await handleDeepLink(url);
}

/**
 * Starts the three ways links arrive, none waiting for another; returns the
 * remover of the two event listeners (each removed once registered).
 */
export function setupDeepLinkListener(): () => void {
  console.log("[DeepLink] Setting up deep link listener...");
  const api = pageApi();
  let removed = false;
  const removers: (() => void)[] = [];
  const keep = (remover: () => void) => {
    if (removed) remover();
    else removers.push(remover);
  };

  void api.deepLink.getCurrent().then(
    async (urls) => {
      console.log("[DeepLink] getCurrent returned:", urls ? urls.map(redactLink) : urls);
      if (urls && urls.length > 0) {
        console.log("[DeepLink] App launched with URLs:", urls.map(redactLink));
        await handleInOrder(urls);
      }
    },
    (error) => console.log("[DeepLink] getCurrent error (normal if not launched via deep link):", String(error)),
  );

  void api.deepLink
    .onOpenUrl((urls) => {
      console.log("[DeepLink] onOpenUrl received:", urls.map(redactLink));
      void handleInOrder(urls);
    })
    .then(keep, (error) => console.error("[DeepLink] onOpenUrl listen failed:", String(error)));

  void listen("deep-link-received", (event) => {
    console.log("[DeepLink] single-instance event received:", redactLink(String(event.payload)));
    void handleDeepLink(String(event.payload));
  }).then(keep, (error) => console.error("[DeepLink] deep-link-received listen failed:", String(error)));

  return () => {
    removed = true;
    removers.splice(0).forEach((remove) => remove());
  };
}
