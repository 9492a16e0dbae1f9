"use client";
import { FolderPlus } from "lucide-react";
import type { Board } from "@/lib/storage/records";
import { FormDialog, LabelledField, useFormDialog } from "@/components/ui/form-dialog";
import type { CreateBoardResult } from "@/features/records/use-boards";

export interface CreateBoardDialogProps {
  isOpen: boolean;
  onClose(): void;
  onCreate(name: string): Promise<CreateBoardResult>;
  onBoardCreated?(board: Board): void;
}

/** Asks for a board name. Escape, the overlay and the close button clear it; Cancel keeps it. */
export function CreateBoardDialog({ isOpen, onClose, onCreate, onBoardCreated }: CreateBoardDialogProps) {
  const form = useFormDialog(["name"], "Failed to create board");
  const trimmed = form.values.name.trim();
  return (
    <FormDialog
      open={isOpen}
      form={form}
      onClose={onClose}
      onSubmit={() => onCreate(trimmed)}
      onSuccess={(result) => onBoardCreated?.(result.board)}
      icon={<FolderPlus className="size-5" />}
      title="Create Board"
      description="Organize your saved articles into collections"
      invalid={!trimmed}
      submitLabel="Create Board"
      busyLabel="Creating..."
    >
      <LabelledField
        label="Board Name"
        autoFocus
        required
        {...form.bind("name")}
        placeholder="e.g., Favorites, Research, Must Read"
      />
    </FormDialog>
  );
}
