"use client";
// An icon button that opens a menu under it, for rows of a long list. The
// button is a plain element from the first render on, so a press that comes
// with the pointer lands on it; the menu's machinery mounts at the first
// opening and stays for its closing animation and later openings. A list of
// a thousand rows then pays for buttons only, not for two thousand menus.
import * as Menu from "@radix-ui/react-menu";
import { useRef, useState, type ComponentProps, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import { cn } from "@/lib/utils";
import { menuRow, menuSeparator, menuSurface } from "./dropdown-menu";
import type { IconData } from "./icon";
import { IconButton } from "./icon-button";

// Ids tie the button and its menu together once the menu has mounted; a
// row whose menu never opens takes none.
let menuCount = 0;

type ContentProps = Pick<ComponentProps<typeof Menu.Content>, "align" | "className" | "onCloseAutoFocus">;

const OPEN_KEYS = ["Enter", " ", "ArrowDown"];

/**
 * `label` is the button's accessible name and tooltip; `children` draws the
 * menu's entries (`MenuButtonItem`, `MenuButtonSeparator`), called only while
 * the menu is mounted, so a row whose menu never opens builds none. Behaves as the
 * dropdown menu does: opens on a primary press or Enter, Space and Arrow
 * Down, is modal while open, and gives the focus back to the button when it
 * closes unless the user went elsewhere.
 */
export function MenuButton({
  label,
  icon,
  iconClassName,
  triggerClassName,
  onOpenChange,
  children,
  align = "end",
  className,
  onCloseAutoFocus,
}: {
  label: string;
  icon: IconData;
  iconClassName?: string;
  triggerClassName?: string;
  onOpenChange?(open: boolean): void;
  children(): ReactNode;
} & ContentProps) {
  const [open, setOpen] = useState(false);
  // Set at the first opening, which mounts the menu.
  const [id, setId] = useState<string | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const byKeyboard = useRef(false);
  const leftOutside = useRef(false);
  const change = (next: boolean) => {
    if (next && id === null) setId(`menu-button-${++menuCount}`);
    setOpen(next);
    onOpenChange?.(next);
  };
  const onPointerDown = (event: PointerEvent<HTMLButtonElement>) => {
    if (event.button !== 0 || event.ctrlKey) return;
    byKeyboard.current = false;
    change(!open);
    // The menu takes the focus; the button must not take it back.
    if (!open) event.preventDefault();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (!OPEN_KEYS.includes(event.key)) return;
    event.preventDefault();
    byKeyboard.current = true;
    change(event.key === "ArrowDown" ? true : !open);
  };
  return (
    <>
      <IconButton
        ref={button}
        id={id === null ? undefined : `${id}-trigger`}
        label={label}
        icon={icon}
        iconClassName={iconClassName}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? `${id}-menu` : undefined}
        data-state={open ? "open" : "closed"}
        className={triggerClassName}
        onPointerDown={onPointerDown}
        onKeyDown={onKeyDown}
      />
      {id !== null && (
        <Menu.Root open={open} onOpenChange={change} modal>
          <Menu.Anchor virtualRef={button as React.RefObject<HTMLButtonElement>} />
          <Menu.Portal>
            <Menu.Content
              id={`${id}-menu`}
              aria-labelledby={`${id}-trigger`}
              align={align}
              sideOffset={4}
              className={cn(menuSurface, className)}
              onEntryFocus={(event) => {
                // Opened from the keyboard, the first entry takes the focus;
                // the menu's root mounted after the key and did not see it.
                if (!byKeyboard.current) return;
                event.preventDefault();
                const content = event.currentTarget as HTMLElement;
                content
                  .querySelector<HTMLElement>("[role^=menuitem]:not([data-disabled])")
                  ?.focus({ preventScroll: true });
              }}
              onCloseAutoFocus={(event) => {
                onCloseAutoFocus?.(event);
                if (!event.defaultPrevented && !leftOutside.current) button.current?.focus();
                leftOutside.current = false;
                event.preventDefault();
              }}
              onInteractOutside={(event) => {
                const { button: pressed, ctrlKey } = event.detail.originalEvent as globalThis.PointerEvent;
                if (pressed === 2 || (pressed === 0 && ctrlKey)) leftOutside.current = true;
              }}
            >
              {children()}
            </Menu.Content>
          </Menu.Portal>
        </Menu.Root>
      )}
    </>
  );
}

export function MenuButtonItem({ className, ...props }: ComponentProps<typeof Menu.Item>) {
  return <Menu.Item className={cn(menuRow, className)} {...props} />;
}

export function MenuButtonSeparator({ className, ...props }: ComponentProps<typeof Menu.Separator>) {
  return <Menu.Separator className={cn(menuSeparator, className)} {...props} />;
}
