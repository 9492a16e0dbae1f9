import type { Metadata } from "next";
import type { ReactNode } from "react";
import { FONT_BOOT_SCRIPT, THEME_BOOT_SCRIPT } from "@/features/appearance/boot-scripts";
import { FONT_VARIABLE_CLASSES, LATIN_FONT_FILES } from "@/features/appearance/appearance";
import { APP_NAME, SITE_ORIGIN } from "@/lib/constants";
import { Providers } from "./providers";
import "./globals.css";
import "./fonts.generated.css";

const TITLE = `${APP_NAME} - Your personal news feed`;
const DESCRIPTION = "All your news in one beautiful feed. Curated sources, offline access, zero noise";

export const metadata: Metadata = {
  metadataBase: new URL(SITE_ORIGIN),
  title: TITLE,
  description: DESCRIPTION,
  authors: [{ name: APP_NAME }],
  keywords: "news,RSS,feed reader,music,TV,games,entertainment",
  openGraph: {
    title: TITLE,
    description: DESCRIPTION,
    url: SITE_ORIGIN,
    siteName: APP_NAME,
    images: [{ url: `${SITE_ORIGIN}/og-image.png`, width: 1200, height: 630 }],
    type: "website",
  },
  twitter: {
    card: "summary_large_image",
    title: TITLE,
    description: DESCRIPTION,
    images: [`${SITE_ORIGIN}/og-image.png`],
  },
  icons: {
    icon: [{ url: "/favicon.ico", sizes: "256x256", type: "image/x-icon" }],
    apple: "/apple-touch-icon.png",
  },
};

export default function RootLayout({ children }: { children: ReactNode }) {
  return (
    // The boot scripts change these class lists before hydration.
    <html lang="en" suppressHydrationWarning>
      <head>
        <script dangerouslySetInnerHTML={{ __html: THEME_BOOT_SCRIPT }} />
        {LATIN_FONT_FILES.map((href) => (
          <link key={href} rel="preload" href={href} as="font" type="font/woff2" crossOrigin="anonymous" />
        ))}
      </head>
      <body className={`${FONT_VARIABLE_CLASSES.join(" ")} font-geist antialiased`} suppressHydrationWarning>
        <script dangerouslySetInnerHTML={{ __html: FONT_BOOT_SCRIPT }} />
        <Providers>{children}</Providers>
      </body>
    </html>
  );
}
