"use client";
// The settings sheet that renames a board or a custom feed.
import * as DialogPrimitive from "@radix-ui/react-dialog";
import { XIcon } from "lucide-react";
import { useEffect, useState, type FormEvent } from "react";
import { Button } from "@/components/ui/button";
import { LabelledField } from "@/components/ui/form-dialog";

export interface NamedRecord {
  id: string;
  name: string;
}

export interface EditSheetProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  type: "board" | "feed";
  board?: NamedRecord | null;
  onSaveBoard?(record: NamedRecord): void;
  feed?: NamedRecord | null;
  onSaveFeed?(record: NamedRecord): void;
}

export function EditSheet({ open, onOpenChange, type, board, onSaveBoard, feed, onSaveFeed }: EditSheetProps) {
  const record = type === "board" ? board : feed;
  const [name, setName] = useState("");
  // The field takes the record's current name each time the sheet opens.
  useEffect(() => {
    if (open) setName(record?.name ?? "");
  }, [open, record?.id, record?.name]);
  const trimmed = name.trim();

  const save = (event: FormEvent) => {
    event.preventDefault();
    if (!trimmed) return;
    if (record) {
      if (type === "board") onSaveBoard?.({ id: record.id, name: trimmed });
      else onSaveFeed?.({ id: record.id, name: trimmed });
    }
    onOpenChange(false);
  };

  const heading = type === "board" ? "Manage Board" : "Feed Settings";
  return (
    <DialogPrimitive.Root open={open} onOpenChange={onOpenChange}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="fixed inset-0 z-50 bg-black/50" />
        <DialogPrimitive.Content
          aria-describedby={undefined}
          className="fixed inset-y-0 right-0 z-50 flex h-full w-full flex-col border-l bg-background shadow-lg sm:max-w-[520px]"
        >
          <form onSubmit={save} className="flex h-full flex-col">
            <header className="flex items-start gap-3 border-b p-6">
              <DialogPrimitive.Close className="rounded-xs opacity-70 transition-opacity hover:opacity-100">
                <XIcon className="size-4" />
                <span className="sr-only">Close</span>
              </DialogPrimitive.Close>
              <div className="min-w-0">
                <p className="truncate text-xs text-muted-foreground">{record?.name}</p>
                <DialogPrimitive.Title className="text-lg font-semibold">{heading}</DialogPrimitive.Title>
              </div>
            </header>
            <div className="flex-1 space-y-4 overflow-y-auto p-6">
              <h3 className="text-xs font-medium uppercase text-muted-foreground">General</h3>
              <LabelledField
                label={
                  <span className="flex items-center justify-between">
                    {type === "board" ? "Title" : "Name"}
                    <span className="text-xs font-normal text-muted-foreground">Required</span>
                  </span>
                }
                value={name}
                onChange={(e) => setName(e.target.value)}
                placeholder={type === "board" ? "Board name" : "Feed name"}
              />
            </div>
            <footer className="flex justify-end gap-2 border-t p-6">
              <Button type="submit" disabled={!trimmed}>
                Save
              </Button>
              <Button type="button" variant="outline" onClick={() => onOpenChange(false)}>
                Cancel
              </Button>
            </footer>
          </form>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}
