"use client";
// A short label shown next to its trigger on hover and focus. The trigger
// only gains a few handlers; the positioned label mounts while it shows. A
// list of a thousand rows with four labelled buttons each then costs little
// more than the buttons, and the trigger stays the element the page rendered.
import { autoUpdate, flip, offset, shift, useFloating } from "@floating-ui/react-dom";
import {
  cloneElement,
  createContext,
  isValidElement,
  useContext,
  useEffect,
  useMemo,
  useState,
  type FocusEvent,
  type PointerEvent,
  type ReactElement,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";

export type Side = "top" | "right" | "bottom" | "left";

interface TooltipTiming {
  delayDuration: number;
  /** After a label closed, the next one within this time opens at once. */
  skipDelayDuration: number;
  lastClosedAt: { current: number };
  /** Closes the label shown now, so only one shows at a time. */
  shown: { current: (() => void) | null };
}

const defaults = (delayDuration = 700, skipDelayDuration = 300): TooltipTiming => ({
  delayDuration,
  skipDelayDuration,
  lastClosedAt: { current: -Infinity },
  shown: { current: null },
});

const TimingContext = createContext<TooltipTiming>(defaults());

export function TooltipProvider({
  delayDuration,
  skipDelayDuration,
  children,
}: {
  delayDuration?: number;
  skipDelayDuration?: number;
  children: ReactNode;
}) {
  const timing = useMemo(() => defaults(delayDuration, skipDelayDuration), [delayDuration, skipDelayDuration]);
  return <TimingContext.Provider value={timing}>{children}</TimingContext.Provider>;
}

type Handler<E> = ((event: E) => void) | undefined;

function both<E>(theirs: Handler<E>, ours: (event: E) => void) {
  return (event: E) => {
    theirs?.(event);
    ours(event);
  };
}

interface TriggerProps<T extends HTMLElement = HTMLElement> {
  onPointerMove?: (event: PointerEvent<T>) => void;
  onPointerLeave?: (event: PointerEvent<T>) => void;
  onPointerDown?: (event: PointerEvent<T>) => void;
  onClick?: (event: never) => void;
  onFocus?: (event: FocusEvent<T>) => void;
  onBlur?: (event: FocusEvent<T>) => void;
  "aria-describedby"?: string;
}

interface Controller {
  timing: TooltipTiming;
  /** The pointer moved over the trigger since it entered; further moves start nothing. */
  entered: boolean;
  pressing: boolean;
  timer?: ReturnType<typeof setTimeout>;
  /** The label's id, given when it first shows. */
  id: string;
  setAnchor(anchor: HTMLElement | null): void;
  open(anchor: HTMLElement): void;
  close(): void;
  /** Closes the label if it shows, leaving a timer alone: for a label that unmounts. */
  gone(): void;
}

let labels = 0;

function controller(timing: TooltipTiming, setAnchor: (anchor: HTMLElement | null) => void): Controller {
  const c: Controller = {
    timing,
    entered: false,
    pressing: false,
    id: "",
    setAnchor,
    open(anchor) {
      clearTimeout(c.timer);
      const { shown } = c.timing;
      if (shown.current && shown.current !== c.close) shown.current();
      shown.current = c.close;
      c.id ||= `tooltip-${++labels}`;
      setAnchor(anchor);
    },
    close() {
      clearTimeout(c.timer);
      const { shown, lastClosedAt } = c.timing;
      if (shown.current !== c.close) return;
      shown.current = null;
      lastClosedAt.current = performance.now();
      setAnchor(null);
    },
    gone() {
      if (c.timing.shown.current === c.close) c.close();
    },
  };
  return c;
}

/**
 * A label for the element the returned `trigger` props are spread on: the
 * handlers of `theirs` run first, then the label's. `label` is the positioned
 * label, rendered next to the trigger while it shows. Opens after the
 * provider's delay once the pointer moves over the trigger, at once on focus
 * that did not come from a press; closes on leave, blur, press, Escape and
 * when the page under the trigger scrolls.
 */
export function useTooltip<T extends HTMLElement = HTMLElement>(
  content: ReactNode,
  side: Side = "bottom",
): { trigger<P extends TriggerProps<T>>(theirs: P): P; label: ReactNode } {
  const timing = useContext(TimingContext);
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const [c] = useState(() => controller(timing, setAnchor));
  c.timing = timing;
  const trigger = <P extends TriggerProps<T>>(theirs: P): P => ({
    ...theirs,
    onPointerMove: both(theirs.onPointerMove, (event) => {
      if (event.pointerType === "touch" || c.entered) return;
      c.entered = true;
      const element = event.currentTarget;
      const { delayDuration, skipDelayDuration, lastClosedAt } = c.timing;
      if (delayDuration <= 0 || performance.now() - lastClosedAt.current < skipDelayDuration) c.open(element);
      else c.timer = setTimeout(() => element.isConnected && c.open(element), delayDuration);
    }),
    onPointerLeave: both(theirs.onPointerLeave, () => {
      c.entered = false;
      c.close();
    }),
    onPointerDown: both(theirs.onPointerDown, () => {
      c.pressing = true;
      document.addEventListener("pointerup", () => (c.pressing = false), { once: true });
      c.close();
    }),
    onClick: both(theirs.onClick, () => c.close()),
    onFocus: both(theirs.onFocus, (event) => {
      if (!c.pressing) c.open(event.currentTarget);
    }),
    onBlur: both(theirs.onBlur, () => c.close()),
    ...(anchor ? { "aria-describedby": c.id } : {}),
  });
  const label = anchor && (
    <Label anchor={anchor} side={side} id={c.id} onDismiss={c.close} onGone={c.gone}>
      {content}
    </Label>
  );
  return { trigger, label };
}

/** Labels its only child, which must pass the handlers it is given on to its element. */
export function Tooltip({
  content,
  side = "bottom",
  children,
}: {
  content: ReactNode;
  side?: Side;
  children: ReactElement;
}) {
  const { trigger, label } = useTooltip(content, side);
  if (!isValidElement<TriggerProps>(children)) return children;
  return (
    <>
      {cloneElement(children, trigger(children.props))}
      {label}
    </>
  );
}

function Label({
  anchor,
  side,
  id,
  onDismiss,
  onGone,
  children,
}: {
  anchor: HTMLElement;
  side: Side;
  id: string;
  onDismiss(): void;
  onGone(): void;
  children: ReactNode;
}) {
  const { refs, floatingStyles } = useFloating({
    placement: side,
    strategy: "fixed",
    elements: { reference: anchor },
    middleware: [offset(4), flip(), shift({ padding: 8 })],
    whileElementsMounted: autoUpdate,
  });
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && onDismiss();
    // A label left behind by a scrolling list would point at the wrong row.
    const onScroll = (event: Event) => {
      if (event.target instanceof Node && event.target.contains(anchor)) onDismiss();
    };
    document.addEventListener("keydown", onKey);
    window.addEventListener("scroll", onScroll, { capture: true, passive: true });
    return () => {
      document.removeEventListener("keydown", onKey);
      window.removeEventListener("scroll", onScroll, { capture: true });
    };
  }, [anchor, onDismiss]);
  // A trigger that goes while its label shows takes the label with it; the
  // next label must not wait for this one to close.
  useEffect(() => onGone, [onGone]);
  return createPortal(
    <div
      ref={refs.setFloating}
      role="tooltip"
      id={id}
      style={floatingStyles}
      className="pointer-events-none z-50 rounded-md bg-foreground px-2 py-1 text-xs text-background shadow-md"
    >
      {children}
    </div>,
    document.body,
  );
}
