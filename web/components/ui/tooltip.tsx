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
  useId,
  useMemo,
  useState,
  type FocusEvent,
  type PointerEvent,
  type ReactElement,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";

type Side = "top" | "right" | "bottom" | "left";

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

interface TriggerProps {
  onPointerMove?: (event: PointerEvent<HTMLElement>) => void;
  onPointerLeave?: (event: PointerEvent<HTMLElement>) => void;
  onPointerDown?: (event: PointerEvent<HTMLElement>) => void;
  onClick?: (event: unknown) => void;
  onFocus?: (event: FocusEvent<HTMLElement>) => void;
  onBlur?: (event: FocusEvent<HTMLElement>) => void;
  "aria-describedby"?: string;
}

interface Controller {
  timing: TooltipTiming;
  /** The pointer moved over the trigger since it entered; further moves start nothing. */
  entered: boolean;
  pressing: boolean;
  timer?: ReturnType<typeof setTimeout>;
  setAnchor(anchor: HTMLElement | null): void;
  open(anchor: HTMLElement): void;
  close(): void;
}

function controller(timing: TooltipTiming, setAnchor: (anchor: HTMLElement | null) => void): Controller {
  const c: Controller = {
    timing,
    entered: false,
    pressing: false,
    setAnchor,
    open(anchor) {
      clearTimeout(c.timer);
      const { shown } = c.timing;
      if (shown.current && shown.current !== c.close) shown.current();
      shown.current = c.close;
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
  };
  return c;
}

/**
 * Labels its only child, which must pass the handlers it is given on to its
 * element. Opens after the provider's delay once the pointer moves over the
 * trigger, at once on focus that did not come from a press; closes on leave,
 * blur, press, Escape and when the page under the trigger scrolls.
 */
export function Tooltip({
  content,
  side = "bottom",
  children,
}: {
  content: ReactNode;
  side?: Side;
  children: ReactElement;
}) {
  const timing = useContext(TimingContext);
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const [c] = useState(() => controller(timing, setAnchor));
  c.timing = timing;
  const id = useId();
  useEffect(() => () => c.close(), [c]);

  if (!isValidElement<TriggerProps>(children)) return children;
  const props = children.props;
  const trigger = cloneElement(children, {
    onPointerMove: both(props.onPointerMove, (event) => {
      if (event.pointerType === "touch" || c.entered) return;
      c.entered = true;
      const element = event.currentTarget;
      const { delayDuration, skipDelayDuration, lastClosedAt } = c.timing;
      if (delayDuration <= 0 || performance.now() - lastClosedAt.current < skipDelayDuration) c.open(element);
      else c.timer = setTimeout(() => c.open(element), delayDuration);
    }),
    onPointerLeave: both(props.onPointerLeave, () => {
      c.entered = false;
      c.close();
    }),
    onPointerDown: both(props.onPointerDown, () => {
      c.pressing = true;
      document.addEventListener("pointerup", () => (c.pressing = false), { once: true });
      c.close();
    }),
    onClick: both(props.onClick, () => c.close()),
    onFocus: both(props.onFocus, (event) => {
      if (!c.pressing) c.open(event.currentTarget);
    }),
    onBlur: both(props.onBlur, () => c.close()),
    ...(anchor ? { "aria-describedby": id } : {}),
  });
  return (
    <>
      {trigger}
      {anchor && (
        <Label anchor={anchor} side={side} id={id} onDismiss={c.close}>
          {content}
        </Label>
      )}
    </>
  );
}

function Label({
  anchor,
  side,
  id,
  onDismiss,
  children,
}: {
  anchor: HTMLElement;
  side: Side;
  id: string;
  onDismiss(): void;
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
