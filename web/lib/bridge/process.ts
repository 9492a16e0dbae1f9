import { pageApi } from "./globals";

/** Restarts the program; the page unloads, so this does not settle on success. */
export async function relaunch(): Promise<void> {
  await pageApi().process.relaunch();
}
