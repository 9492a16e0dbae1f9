"use client";
import { Rss } from "lucide-react";
import { FormDialog, LabelledField, useFormDialog } from "@/components/ui/form-dialog";
import type { AddFeedResult } from "../use-custom-feeds";

export interface AddFeedDialogProps {
  isOpen: boolean;
  onClose(): void;
  onAdd(url: string, name: string): Promise<AddFeedResult>;
}

/** Subscribes to a feed address. Escape, the overlay and the close button clear the form; Cancel keeps it. */
export function AddFeedDialog({ isOpen, onClose, onAdd }: AddFeedDialogProps) {
  const form = useFormDialog(["url", "name"], "Failed to add feed");
  return (
    <FormDialog
      open={isOpen}
      form={form}
      onClose={onClose}
      onSubmit={() => onAdd(form.values.url, form.values.name)}
      icon={<Rss className="size-5" />}
      title="Add Custom Feed"
      description="Subscribe to any RSS or Atom feed"
      submitLabel="Add Feed"
      busyLabel="Adding..."
    >
      <LabelledField
        label="Feed URL"
        type="url"
        required
        autoFocus
        {...form.bind("url")}
        placeholder="https://example.com/feed.xml"
        className="font-mono"
      />
      <LabelledField
        label={
          <span>
            Display Name <span className="font-normal text-muted-foreground">(optional)</span>
          </span>
        }
        {...form.bind("name")}
        placeholder="My Feed"
      />
    </FormDialog>
  );
}
