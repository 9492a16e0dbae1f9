"use client";
import type { LucideIcon } from "lucide-react";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { cn } from "@/lib/utils";

/** One full-width sidebar row; the current one is drawn in the secondary style. */
export function SidebarRow({
  current = false,
  icon: Icon,
  label,
  count,
  onClick,
}: {
  current?: boolean;
  icon: LucideIcon;
  label: string;
  /** A badge shown when above 0. */
  count?: number;
  onClick(): void;
}) {
  return (
    <Button
      variant={current ? "secondary" : "ghost"}
      aria-current={current ? "page" : undefined}
      className={cn("w-full justify-start font-normal", current && "bg-sidebar-accent font-medium")}
      onClick={onClick}
    >
      <Icon />
      <span className="min-w-0 flex-1 truncate text-left">{label}</span>
      {count !== undefined && count > 0 && (
        <Badge variant="secondary" className="ml-auto px-1.5 py-0 tabular-nums" data-testid="row-count">
          {count}
        </Badge>
      )}
    </Button>
  );
}
