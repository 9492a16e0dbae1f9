import type { NextConfig } from "next";

const nextConfig: NextConfig = {
  // The site is embedded in the executable as plain files: no server features.
  output: "export",
  images: { unoptimized: true },
  eslint: { ignoreDuringBuilds: true },
  poweredByHeader: false,
  // Page tests build a second export with test settings into a folder of its
  // own (e2e/support/auth-site.ts); the product export stays in "out".
  ...(process.env.KOLVEX_WEB_OUT_DIR ? { distDir: process.env.KOLVEX_WEB_OUT_DIR } : {}),
};

export default nextConfig;
