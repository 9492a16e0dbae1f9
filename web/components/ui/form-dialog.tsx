"use client";
// A dialog that asks for a few text fields and hands them to an action that
// may fail: the shell, the labelled fields, the busy submit button and the
// failure line, with the form's state in one hook.
import { Loader2 } from "lucide-react";
import { useState, type ComponentProps, type FormEvent, type ReactNode } from "react";
import { cn } from "@/lib/utils";
import { Button } from "./button";
import { Dialog, DialogContent, DialogDescription, DialogTitle, Field } from "./dialog";

export type ActionResult = { success: true } | { success: false; error?: string };

/**
 * The fields' values, the submit's busy flag and its failure. `submit` runs
 * one attempt at a time: a submit while one is pending does nothing. On
 * success the fields empty and `onSuccess` gets the result; on failure the
 * result's error, or `fallbackError` when it has none, is shown. `dismiss`
 * empties fields and failure.
 */
export function useFormDialog<K extends string>(fields: readonly K[], fallbackError: string) {
  const empty = () => Object.fromEntries(fields.map((k) => [k, ""])) as Record<K, string>;
  const [values, setValues] = useState(empty);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  const bind = (key: K) => ({
    value: values[key],
    onChange: (event: { target: { value: string } }) => {
      const value = event.target.value;
      setValues((v) => ({ ...v, [key]: value }));
    },
  });

  const submit = async <R extends ActionResult>(
    attempt: () => Promise<R>,
    onSuccess: (result: Succeeded<R>) => void,
  ) => {
    if (busy) return;
    setBusy(true);
    setError("");
    try {
      const result = await attempt();
      if (result.success) {
        setValues(empty());
        onSuccess(result as Succeeded<R>);
      } else {
        setError(result.error || fallbackError);
      }
    } finally {
      setBusy(false);
    }
  };

  const dismiss = () => {
    setValues(empty());
    setError("");
  };

  return { values, bind, busy, error, submit, dismiss };
}

type Succeeded<R> = Extract<R, { success: true }>;

export interface FormDialogProps<R extends ActionResult> {
  open: boolean;
  form: Pick<ReturnType<typeof useFormDialog>, "busy" | "error" | "submit" | "dismiss">;
  onClose(): void;
  /** The action the fields are for; the dialog closes once it succeeds, after `onSuccess`. */
  onSubmit(): Promise<R>;
  onSuccess?(result: Succeeded<R>): void;
  icon: ReactNode;
  title: string;
  description: string;
  /** Besides being busy, what keeps the submit button off. */
  invalid?: boolean;
  submitLabel: string;
  busyLabel: string;
  children: ReactNode;
}

/**
 * Escape, the overlay and the close button dismiss the form and close;
 * Cancel only closes, so the text stays for the next opening.
 */
export function FormDialog<R extends ActionResult>(props: FormDialogProps<R>) {
  const { form, onClose, onSuccess } = props;
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (form.busy || props.invalid) return;
    void form.submit(props.onSubmit, (result) => {
      onSuccess?.(result);
      onClose();
    });
  };
  const dismiss = () => {
    form.dismiss();
    onClose();
  };
  return (
    <Dialog open={props.open} onOpenChange={(open) => !open && dismiss()}>
      <DialogContent>
        <form onSubmit={submit} className="grid gap-4">
          <div className="grid gap-1.5">
            <DialogTitle>
              {props.icon}
              {props.title}
            </DialogTitle>
            <DialogDescription>{props.description}</DialogDescription>
          </div>
          {props.children}
          {form.error && <p className="text-sm text-destructive">{form.error}</p>}
          <div className="flex justify-end gap-2">
            <Button type="button" variant="outline" onClick={onClose}>
              Cancel
            </Button>
            <Button type="submit" disabled={form.busy || props.invalid}>
              {form.busy ? (
                <>
                  <Loader2 className="animate-spin" />
                  {props.busyLabel}
                </>
              ) : (
                props.submitLabel
              )}
            </Button>
          </div>
        </form>
      </DialogContent>
    </Dialog>
  );
}

/** A text field under its label; the label is its accessible name. */
export function LabelledField({ label, className, ...props }: ComponentProps<"input"> & { label: ReactNode }) {
  return (
    <label className="grid gap-1.5 text-sm font-medium">
      {label}
      <Field className={cn("font-normal", className)} {...props} />
    </label>
  );
}
