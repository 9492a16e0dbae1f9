"use client";
import * as Dialog from "@radix-ui/react-dialog";
import { XIcon } from "lucide-react";
import { useState } from "react";
import { Button } from "@/components/ui/button";

/** Asks for a board name; Escape, the overlay and the close button clear it, Cancel keeps it. */
export function CreateBoardDialog({
  open,
  onOpenChange,
  onCreate,
}: {
  open: boolean;
  onOpenChange(open: boolean): void;
  onCreate(name: string): Promise<void>;
}) {
  const [name, setName] = useState("");
  const trimmed = name.trim();
  const submit = async () => {
    if (!trimmed) return;
    await onCreate(trimmed);
    setName("");
    onOpenChange(false);
  };
  const dismiss = () => {
    setName("");
    onOpenChange(false);
  };
  return (
    <Dialog.Root open={open} onOpenChange={(next) => (next ? onOpenChange(true) : dismiss())}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/50" />
        <Dialog.Content className="fixed top-1/2 left-1/2 z-50 grid w-full max-w-sm -translate-x-1/2 -translate-y-1/2 gap-4 rounded-lg border bg-background p-6 shadow-lg">
          <Dialog.Title className="text-lg font-semibold">Create Board</Dialog.Title>
          <Dialog.Description className="sr-only">Name the new board</Dialog.Description>
          <input
            autoFocus
            value={name}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && void submit()}
            placeholder="Board name"
            className="h-9 rounded-md border bg-transparent px-3 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring/50"
          />
          <div className="flex justify-end gap-2">
            <Button variant="outline" onClick={() => onOpenChange(false)}>
              Cancel
            </Button>
            <Button disabled={!trimmed} onClick={() => void submit()}>
              Create
            </Button>
          </div>
          <Dialog.Close className="absolute top-4 right-4 rounded-xs opacity-70 hover:opacity-100">
            <XIcon className="size-4" />
            <span className="sr-only">Close</span>
          </Dialog.Close>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
