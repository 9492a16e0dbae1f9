"use client";
import { ChevronRight } from "lucide-react";
import { useId, type ReactNode } from "react";
import { cn } from "@/lib/utils";

export interface SidebarSectionProps {
  title: string;
  open: boolean;
  onToggle(): void;
  children: ReactNode;
}

/** One collapsible block of the sidebar; its header button toggles it. */
export function SidebarSection({ title, open, onToggle, children }: SidebarSectionProps) {
  const contentId = useId();
  return (
    <section className="mb-3">
      <button
        type="button"
        aria-expanded={open}
        aria-controls={contentId}
        onClick={onToggle}
        className="flex w-full items-center gap-1 rounded-md px-2 py-1 text-xs font-medium uppercase tracking-wide text-muted-foreground hover:text-foreground"
      >
        <ChevronRight className={cn("size-3.5 transition-transform duration-200", open && "rotate-90")} />
        {title}
      </button>
      {open && (
        <div id={contentId} className="mt-1 space-y-0.5">
          {children}
        </div>
      )}
    </section>
  );
}
