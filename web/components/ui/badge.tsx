import { cva, type VariantProps } from "class-variance-authority";
import type { ComponentProps } from "react";
import { cn } from "@/lib/utils";

export const badgeVariants = cva(
  "inline-flex w-fit shrink-0 items-center gap-1 whitespace-nowrap rounded-md border px-2 py-0.5 text-xs font-medium",
  {
    variants: {
      variant: {
        default: "border-transparent bg-primary text-primary-foreground",
        secondary: "border-transparent bg-secondary text-secondary-foreground",
        outline: "text-foreground",
      },
    },
    defaultVariants: { variant: "default" },
  },
);

// A list draws the same few badges over and over: each variant and class
// is merged once.
const merged = new Map<string, string>();

function badgeClass(variant: VariantProps<typeof badgeVariants>["variant"], className: string | undefined): string {
  const key = `${String(variant)} ${className ?? ""}`;
  let classes = merged.get(key);
  if (classes === undefined) {
    classes = cn(badgeVariants({ variant }), className);
    merged.set(key, classes);
  }
  return classes;
}

export function Badge({ className, variant, ...props }: ComponentProps<"span"> & VariantProps<typeof badgeVariants>) {
  return <span className={badgeClass(variant, className)} {...props} />;
}
