import Link from "next/link";
import { APP_NAME, MAC_DOWNLOAD_URL, SUPPORT_EMAIL } from "@/lib/constants";
import { VersionBadge } from "./version-badge";

const COLUMNS = [
  {
    title: "Product",
    links: [
      { label: "Features", href: "#features" },
      { label: "Download", href: MAC_DOWNLOAD_URL },
    ],
  },
  { title: "Support", links: [{ label: "Contact", href: `mailto:${SUPPORT_EMAIL}` }] },
  {
    title: "Legal",
    links: [
      { label: "Terms", href: "/terms" },
      { label: "Privacy", href: "/privacy" },
    ],
  },
];

export function LandingFooter() {
  return (
    <footer className="border-t">
      <div className="mx-auto grid max-w-6xl gap-8 px-6 py-12 md:grid-cols-4">
        <div>
          <div className="flex items-center gap-2">
            <img src="/icon-w.png" alt="" width={28} height={28} className="rounded-md" />
            <span className="font-semibold">{APP_NAME}</span>
          </div>
          <p className="mt-2 text-sm text-muted-foreground">Your feeds. Your rules. Your device.</p>
        </div>
        {COLUMNS.map((c) => (
          <div key={c.title}>
            <h4 className="text-sm font-semibold">{c.title}</h4>
            <ul className="mt-3 space-y-2">
              {c.links.map((l) => (
                <li key={l.label}>
                  {l.href.startsWith("/") ? (
                    <Link href={l.href} className="link-underline text-sm text-muted-foreground">
                      {l.label}
                    </Link>
                  ) : (
                    <a href={l.href} className="link-underline text-sm text-muted-foreground">
                      {l.label}
                    </a>
                  )}
                </li>
              ))}
            </ul>
          </div>
        ))}
      </div>
      <div className="mx-auto flex max-w-6xl flex-wrap items-center justify-between gap-2 border-t px-6 py-6 text-xs text-muted-foreground">
        <span className="flex items-center gap-2">
          {APP_NAME} <VersionBadge />
        </span>
        <span>Made with care. No tracking. No ads.</span>
      </div>
    </footer>
  );
}
