// The site's shared constants. The addresses are deployment settings read at
// build time; the defaults serve the desktop build.
export const APP_NAME = "KOLVEX";
export const APP_VERSION = "0.1.18";

export const SITE_ORIGIN = process.env.NEXT_PUBLIC_SITE_ORIGIN ?? "https://kolvex.app";
export const APP_SUBDOMAIN_URL = process.env.NEXT_PUBLIC_APP_SUBDOMAIN_URL ?? "https://web.kolvex.app";
export const SUPPORT_EMAIL = process.env.NEXT_PUBLIC_SUPPORT_EMAIL ?? "support@kolvex.app";
const DOWNLOAD_HOST = process.env.NEXT_PUBLIC_DOWNLOAD_HOST ?? "https://download.kolvex.app";

export const MAC_DOWNLOAD_URL = `${DOWNLOAD_HOST}/v${APP_VERSION}/${APP_NAME}_${APP_VERSION}_universal.dmg`;

/** The parent domain whose hosts share the theme cookie; empty in the desktop build. */
export const COOKIE_PARENT_DOMAIN = process.env.NEXT_PUBLIC_COOKIE_PARENT_DOMAIN ?? "";
