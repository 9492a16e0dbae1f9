import type { MetadataRoute } from "next";
import { APP_SUBDOMAIN_URL, SITE_ORIGIN } from "@/lib/constants";

export const dynamic = "force-static";

export default function sitemap(): MetadataRoute.Sitemap {
  const lastModified = new Date();
  return [
    { url: SITE_ORIGIN, lastModified, changeFrequency: "weekly", priority: 1 },
    { url: APP_SUBDOMAIN_URL, lastModified, changeFrequency: "daily", priority: 0.8 },
  ];
}
