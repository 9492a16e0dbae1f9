"use client";
import { FolderPlus, Loader2 } from "lucide-react";
import { useState, type FormEvent } from "react";
import type { Board } from "@/lib/storage/records";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogTitle, Field } from "@/components/ui/dialog";
import type { CreateBoardResult } from "@/features/records/use-boards";

export interface CreateBoardDialogProps {
  isOpen: boolean;
  onClose(): void;
  onCreate(name: string): Promise<CreateBoardResult>;
  onBoardCreated?(board: Board): void;
}

/** Asks for a board name. Escape, the overlay and the close button clear it; Cancel keeps it. */
export function CreateBoardDialog({ isOpen, onClose, onCreate, onBoardCreated }: CreateBoardDialogProps) {
  const [name, setName] = useState("");
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState("");
  const trimmed = name.trim();

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!trimmed || creating) return;
    setCreating(true);
    setError("");
    try {
      const result = await onCreate(trimmed);
      if (result.success) {
        setName("");
        onBoardCreated?.(result.board);
        onClose();
      } else {
        setError(result.error || "Failed to create board");
      }
    } finally {
      setCreating(false);
    }
  };

  const dismiss = () => {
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
              <FolderPlus className="size-5" />
              Create Board
            </DialogTitle>
            <DialogDescription>Organize your saved articles into collections</DialogDescription>
          </div>
          <label className="grid gap-1.5 text-sm font-medium">
            Board Name
            <Field
              autoFocus
              required
              value={name}
              onChange={(e) => setName(e.target.value)}
              placeholder="e.g., Favorites, Research, Must Read"
              className="font-normal"
            />
          </label>
          {error && <p className="text-sm text-destructive">{error}</p>}
          <div className="flex justify-end gap-2">
            <Button type="button" variant="outline" onClick={onClose}>
              Cancel
            </Button>
            <Button type="submit" disabled={creating || !trimmed}>
              {creating ? (
                <>
                  <Loader2 className="animate-spin" />
                  Creating...
                </>
              ) : (
                "Create Board"
              )}
            </Button>
          </div>
        </form>
      </DialogContent>
    </Dialog>
  );
}
