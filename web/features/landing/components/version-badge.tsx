import { APP_VERSION } from "@/lib/constants";

export function VersionBadge() {
  return (
    <span className="rounded-full border px-2 py-0.5 font-mono text-[10px] text-muted-foreground">v{APP_VERSION}</span>
  );
}
