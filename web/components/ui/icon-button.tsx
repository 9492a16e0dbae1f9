// A ghost icon button with its tooltip, drawn by one component: the button's
// classes are worked out once, the tooltip adds handlers to the button and
// the icon is plain SVG. The button is the same element from the first
// render on, whatever the pointer does.
import type { ComponentProps } from "react";
import { cn } from "@/lib/utils";
import { buttonVariants } from "./button";
import { drawIcon, type IconData } from "./icon";
import { useTooltip, type Side } from "./tooltip";

const looks = {
  icon: cn(buttonVariants({ variant: "ghost", size: "icon" })),
  "icon-sm": cn(buttonVariants({ variant: "ghost", size: "icon-sm" })),
};

export interface IconButtonProps extends Omit<ComponentProps<"button">, "children"> {
  /** The accessible name and the tooltip. */
  label: string;
  icon: IconData;
  iconClassName?: string;
  side?: Side;
  size?: keyof typeof looks;
}

export function IconButton({
  label,
  icon,
  iconClassName,
  side,
  size = "icon-sm",
  className,
  ...button
}: IconButtonProps) {
  const tooltip = useTooltip<HTMLButtonElement>(label, side);
  return (
    <>
      <button
        type="button"
        aria-label={label}
        className={className ? cn(looks[size], className) : looks[size]}
        {...tooltip.trigger(button)}
      >
        {drawIcon(icon, iconClassName)}
      </button>
      {tooltip.label}
    </>
  );
}
