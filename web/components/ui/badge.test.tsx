import { render } from "@testing-library/react";
import type { VariantProps } from "class-variance-authority";
import { describe, expect, it } from "vitest";
import { Badge, type badgeVariants } from "./badge";

const BASE = "inline-flex w-fit shrink-0 items-center gap-1 whitespace-nowrap rounded-md border";
const PRIMARY = "border-transparent bg-primary text-primary-foreground";
const SECONDARY = "border-transparent bg-secondary text-secondary-foreground";

describe("badge", () => {
  // Drawn in this order, so each later badge meets the classes merged for the
  // earlier ones. A later class wins over the base class of its kind.
  const cases: [VariantProps<typeof badgeVariants>["variant"], string | undefined, string][] = [
    [undefined, undefined, `${BASE} px-2 py-0.5 text-xs font-medium ${PRIMARY}`],
    [null, undefined, `${BASE} px-2 py-0.5 text-xs font-medium`],
    ["secondary", undefined, `${BASE} px-2 py-0.5 text-xs font-medium ${SECONDARY}`],
    ["outline", "text-[10px]", `${BASE} px-2 py-0.5 font-medium text-foreground text-[10px]`],
    ["outline", undefined, `${BASE} px-2 py-0.5 text-xs font-medium text-foreground`],
    ["secondary", "px-4", `${BASE} py-0.5 text-xs font-medium ${SECONDARY} px-4`],
    ["secondary", undefined, `${BASE} px-2 py-0.5 text-xs font-medium ${SECONDARY}`],
    [undefined, "px-4", `${BASE} py-0.5 text-xs font-medium ${PRIMARY} px-4`],
  ];
  it.each(cases)("variant %s with class %s draws the merged classes", (variant, className, expected) => {
    const { container } = render(
      <Badge variant={variant} className={className}>
        Pitchfork
      </Badge>,
    );
    expect(container.firstElementChild!.className).toBe(expected);
  });
});
