import { pageApi } from "./globals";

/** Asks the shell to open a URL with the user's default handler. */
export async function openWithShell(url: string): Promise<void> {
  await pageApi().opener.openUrl(url);
}
