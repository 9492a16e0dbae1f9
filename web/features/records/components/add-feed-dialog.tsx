"use client";
import { Loader2, Rss } from "lucide-react";
import { useState, type FormEvent } from "react";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogTitle, Field } from "@/components/ui/dialog";
import type { AddFeedResult } from "../use-custom-feeds";

export interface AddFeedDialogProps {
  isOpen: boolean;
  onClose(): void;
  onAdd(url: string, name: string): Promise<AddFeedResult>;
}

/** Subscribes to a feed address. Escape, the overlay and the close button clear the form; Cancel keeps it. */
export function AddFeedDialog({ isOpen, onClose, onAdd }: AddFeedDialogProps) {
  const [url, setUrl] = useState("");
  const [name, setName] = useState("");
  const [error, setError] = useState("");
  const [adding, setAdding] = useState(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (adding) return;
    setError("");
    setAdding(true);
    try {
      const result = await onAdd(url, name);
      if (result.success) {
        setUrl("");
        setName("");
        onClose();
      } else {
        setError(result.error || "Failed to add feed");
      }
    } finally {
      setAdding(false);
    }
  };

  const dismiss = () => {
    setUrl("");
    setName("");
    setError("");
    onClose();
  };

  return (
    <Dialog open={isOpen} onOpenChange={(open) => !open && dismiss()}>
      <DialogContent>
        <form onSubmit={submit} className="grid gap-4">
          <div className="grid gap-1.5">
            <DialogTitle>
              <Rss className="size-5" />
              Add Custom Feed
            </DialogTitle>
            <DialogDescription>Subscribe to any RSS or Atom feed</DialogDescription>
          </div>
          <label className="grid gap-1.5 text-sm font-medium">
            Feed URL
            <Field
              type="url"
              required
              autoFocus
              value={url}
              onChange={(e) => setUrl(e.target.value)}
              placeholder="https://example.com/feed.xml"
              className="font-mono font-normal"
            />
          </label>
          <label className="grid gap-1.5 text-sm font-medium">
            <span>
              Display Name <span className="font-normal text-muted-foreground">(optional)</span>
            </span>
            <Field value={name} onChange={(e) => setName(e.target.value)} placeholder="My Feed" className="font-normal" />
          </label>
          {error && <p className="text-sm text-destructive">{error}</p>}
          <div className="flex justify-end gap-2">
            <Button type="button" variant="outline" onClick={onClose}>
              Cancel
            </Button>
            <Button type="submit" disabled={adding}>
              {adding ? (
                <>
                  <Loader2 className="animate-spin" />
                  Adding...
                </>
              ) : (
                "Add Feed"
              )}
            </Button>
          </div>
        </form>
      </DialogContent>
    </Dialog>
  );
}
