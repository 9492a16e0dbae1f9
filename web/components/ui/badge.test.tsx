import { render } from "@testing-library/react";
import type { VariantProps } from "class-variance-authority";
import { describe, expect, it } from "vitest";
import { cn } from "@/lib/utils";
import { Badge, badgeVariants } from "./badge";

describe("badge", () => {
  // Drawn in this order, so each later badge meets the classes merged for the earlier ones.
  const cases: [VariantProps<typeof badgeVariants>["variant"], string?][] = [
    [undefined],
    [null],
    ["secondary"],
    ["outline", "text-[10px]"],
    ["outline"],
    ["secondary", "px-4"],
    ["secondary"],
    [undefined, "px-4"],
  ];
  it.each(cases)("variant %s with class %s draws the merged classes", (variant, className) => {
    const { container } = render(
      <Badge variant={variant} className={className}>
        Pitchfork
      </Badge>,
    );
    expect(container.firstElementChild!.className).toBe(cn(badgeVariants({ variant }), className));
  });
});
