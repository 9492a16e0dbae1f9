// The shell's updater and process restart, as the update banner uses them.
import { pageApi, type UpdateInfo } from "./globals";
import { errorText } from "./invoke";

export type { UpdateInfo };

/** An offered release; installing it downloads, verifies and installs the package. */
export interface Update extends UpdateInfo {
  /** The progress callback is accepted for the caller's shape; no progress is reported. */
  downloadAndInstall(onProgress?: (event: unknown) => void): Promise<void>;
}

/** Resolves with the offered release, or null when none is newer; rejects with the error text. */
export async function check(): Promise<Update | null> {
  const api = pageApi();
  let info: UpdateInfo | null;
  try {
    info = await api.updater.check();
  } catch (error) {
    throw errorText(error);
  }
  if (!info) return null;
  return {
    ...info,
    async downloadAndInstall() {
      try {
        await api.updater.downloadAndInstall(info.version);
      } catch (error) {
        throw errorText(error);
      }
    },
  };
}
