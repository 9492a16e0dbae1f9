import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Tooltip, TooltipProvider } from "./tooltip";

function page() {
  return (
    <TooltipProvider delayDuration={700} skipDelayDuration={300}>
      <Tooltip content="Add to Read Later">
        <button type="button">first</button>
      </Tooltip>
      <Tooltip content="Mark as read" side="top">
        <button type="button">second</button>
      </Tooltip>
    </TooltipProvider>
  );
}

const tip = () => screen.queryByRole("tooltip");
const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("tooltip", () => {
  it("shows after the delay on hover, on the same trigger element, and goes on leave", () => {
    render(page());
    const first = screen.getByRole("button", { name: "first" });
    fireEvent.pointerMove(first);
    wait(699);
    expect(tip()).toBeNull();
    wait(1);
    expect(tip()).toHaveTextContent("Add to Read Later");
    expect(screen.getByRole("button", { name: "first" })).toBe(first);
    expect(first).toHaveAttribute("aria-describedby", tip()!.id);
    fireEvent.pointerLeave(first);
    expect(tip()).toBeNull();
    expect(first).not.toHaveAttribute("aria-describedby");
  });

  it("never shows for a pointer that left before the delay", () => {
    render(page());
    const first = screen.getByRole("button", { name: "first" });
    fireEvent.pointerMove(first);
    wait(300);
    fireEvent.pointerLeave(first);
    wait(1000);
    expect(tip()).toBeNull();
  });

  it.each([
    ["a press", (el: HTMLElement) => fireEvent.pointerDown(el)],
    ["Escape", () => fireEvent.keyDown(document, { key: "Escape" })],
    ["blur", (el: HTMLElement) => fireEvent.blur(el)],
    ["a scroll of the page under it", () => fireEvent.scroll(document)],
  ])("goes on %s", (_, act) => {
    render(page());
    const first = screen.getByRole("button", { name: "first" });
    fireEvent.focus(first);
    expect(tip()).toHaveTextContent("Add to Read Later");
    act(first);
    expect(tip()).toBeNull();
  });

  it("shows at once on focus, but not on the focus a press gives", () => {
    render(page());
    const first = screen.getByRole("button", { name: "first" });
    fireEvent.focus(first);
    expect(tip()).toHaveTextContent("Add to Read Later");
    fireEvent.blur(first);
    fireEvent.pointerDown(first);
    fireEvent.focus(first);
    expect(tip()).toBeNull();
  });

  it("shows one label at a time, the next one at once when the pointer moves straight on", () => {
    render(page());
    const [first, second] = screen.getAllByRole("button");
    fireEvent.focus(first);
    fireEvent.focus(second);
    expect(screen.getAllByRole("tooltip")).toHaveLength(1);
    expect(tip()).toHaveTextContent("Mark as read");
    fireEvent.blur(second);
    wait(100);
    fireEvent.pointerMove(first);
    expect(tip()).toHaveTextContent("Add to Read Later");
    fireEvent.pointerLeave(first);
    wait(300);
    fireEvent.pointerMove(second);
    expect(tip()).toBeNull();
  });

  it("lets a trigger go while its label shows or waits, and the next label opens at once", () => {
    const list = (shown: string[]) => (
      <TooltipProvider delayDuration={700} skipDelayDuration={300}>
        {shown.map((name) => (
          <Tooltip key={name} content={`label of ${name}`}>
            <button type="button">{name}</button>
          </Tooltip>
        ))}
      </TooltipProvider>
    );
    const { rerender } = render(list(["first", "second"]));
    fireEvent.focus(screen.getByRole("button", { name: "first" }));
    expect(tip()).toHaveTextContent("label of first");
    rerender(list(["second"]));
    expect(tip()).toBeNull();
    fireEvent.pointerMove(screen.getByRole("button", { name: "second" }));
    expect(tip()).toHaveTextContent("label of second");

    fireEvent.pointerLeave(screen.getByRole("button", { name: "second" }));
    wait(1000);
    rerender(list(["second", "third"]));
    fireEvent.pointerMove(screen.getByRole("button", { name: "third" }));
    rerender(list(["second"]));
    wait(1000);
    expect(tip()).toBeNull();
  });
});
