"use client";
import { EllipsisVertical } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "./button";
import { DropdownMenu, DropdownMenuContent, DropdownMenuTrigger } from "./dropdown-menu";
import { Tooltip } from "./tooltip";

/** A view's "Options" menu: a vertical ellipsis button whose menu opens below, aligned to its end. */
export function OptionsMenu({ className, children }: { className?: string; children: ReactNode }) {
  return (
    <DropdownMenu>
      <Tooltip content="Options">
        <DropdownMenuTrigger asChild>
          <Button variant="ghost" size="icon-sm" aria-label="Options">
            <EllipsisVertical />
          </Button>
        </DropdownMenuTrigger>
      </Tooltip>
      <DropdownMenuContent align="end" className={className}>
        {children}
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
