"use client";
// The card that offers a newer version of the program, bottom right.
import { Download, RefreshCw, X } from "lucide-react";
import { Button } from "@/components/ui/button";
import { useUpdateCheck } from "../hooks/use-update-check";

export function UpdateBanner() {
  const { available, update, downloading, dismissed, installAndRestart, dismiss } = useUpdateCheck();
  if (!available || dismissed || !update) return null;
  return (
    <div
      role="status"
      className="fixed right-4 bottom-4 z-50 w-full max-w-sm rounded-lg border bg-background p-4 shadow-lg slide-up-in"
    >
      {!downloading && (
        <button
          type="button"
          aria-label="Dismiss"
          onClick={dismiss}
          className="absolute top-2 right-2 rounded-sm p-1 text-muted-foreground hover:text-foreground"
        >
          <X className="size-4" />
        </button>
      )}
      <div className="flex gap-3">
        <Download className="mt-0.5 size-5 shrink-0 text-primary" aria-hidden />
        <div className="min-w-0 flex-1">
          <p className="text-sm font-medium">Update Available</p>
          <p className="text-xs text-muted-foreground">Version {update.version} is ready to install</p>
          {downloading ? (
            <div className="mt-3 space-y-2">
              <div className="h-1.5 w-full animate-pulse rounded-full bg-muted" />
              <p className="flex items-center gap-2 text-xs text-muted-foreground">
                <RefreshCw className="size-3 animate-spin" aria-hidden />
                Installing update...
              </p>
            </div>
          ) : (
            <div className="mt-3 flex gap-2">
              <Button size="sm" className="flex-1" onClick={installAndRestart}>
                Update &amp; Restart
              </Button>
              <Button size="sm" variant="ghost" onClick={dismiss}>
                Later
              </Button>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
