import type { Provider } from "@supabase/supabase-js";
import { openWithShell } from "@/lib/bridge/opener";
import { getClient } from "./client";
import { oauthRedirectTarget } from "./settings";

/**
 * Opens the provider's sign-in page in the system browser. The sign-in ends
 * later, when the callback page hands a kolvex://auth/callback link back.
 */
export async function signInWithOAuthDesktop(provider: Provider): Promise<{ error: unknown }> {
  try {
    const { data, error } = await (
      await getClient()
    ).auth.signInWithOAuth({
      provider,
      options: { skipBrowserRedirect: true, redirectTo: oauthRedirectTarget() },
    });
    if (error) return { error };
    if (data?.url) await openWithShell(data.url);
    return { error: null };
  } catch (error) {
    return { error };
  }
}
