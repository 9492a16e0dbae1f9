import type { NextConfig } from "next";

const nextConfig: NextConfig = {
  // The site is embedded in the executable as plain files: no server features.
  output: "export",
  images: { unoptimized: true },
  eslint: { ignoreDuringBuilds: true },
  poweredByHeader: false,
};

export default nextConfig;
