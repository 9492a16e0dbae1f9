import { configure, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { FormDialog, LabelledField, useFormDialog, type ActionResult } from "./form-dialog";

vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 10_000 });

function NameDialog({ onSave }: { onSave(name: string): Promise<ActionResult> }) {
  const form = useFormDialog(["name"], "Could not save");
  const trimmed = form.values.name.trim();
  return (
    <FormDialog
      open
      form={form}
      onClose={() => {}}
      onSubmit={() => onSave(trimmed)}
      icon={null}
      title="Name it"
      description="A name"
      invalid={!trimmed}
      submitLabel="Save"
      busyLabel="Saving..."
    >
      <LabelledField label="Name" autoFocus {...form.bind("name")} />
    </FormDialog>
  );
}

describe("form dialog", () => {
  it("runs one attempt at a time and keeps the text when it fails", async () => {
    const user = userEvent.setup();
    let fail: (result: ActionResult) => void = () => {};
    const onSave = vi.fn(() => new Promise<ActionResult>((resolve) => (fail = resolve)));
    render(<NameDialog onSave={onSave} />);
    await user.type(screen.getByLabelText("Name"), "Jazz{Enter}");
    const busy = screen.getByRole("button", { name: "Saving..." });
    expect(busy).toBeDisabled();
    await user.type(screen.getByLabelText("Name"), "{Enter}");
    expect(onSave).toHaveBeenCalledTimes(1);

    fail({ success: false });
    expect(await screen.findByText("Could not save")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Save" })).toBeEnabled();
    expect(screen.getByLabelText("Name")).toHaveValue("Jazz");
  });

  it("does not submit from the keyboard while the fields are invalid", async () => {
    const user = userEvent.setup();
    const onSave = vi.fn(async (): Promise<ActionResult> => ({ success: true }));
    render(<NameDialog onSave={onSave} />);
    await user.type(screen.getByLabelText("Name"), "   {Enter}");
    expect(onSave).not.toHaveBeenCalled();
  });
});
