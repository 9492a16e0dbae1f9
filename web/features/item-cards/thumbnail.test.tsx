import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { FeedItem } from "@/lib/bridge/types";
import { feedItem } from "@/test/feed-items";
import { ThumbnailBox, useThumbnail } from "./components/thumbnail";

const lookups = vi.hoisted(() => vi.fn(async (url: string) => ({ success: true, data: { image: `${url}/og.jpg` } })));
vi.mock("./og-cache", () => ({ getOgMetadata: lookups }));

// Stands in for the browser's observer: `show` reports every watched element
// with the given share in view.
const watched = new Set<Element>();
let report: IntersectionObserverCallback = () => {};
class FakeObserver {
  constructor(callback: IntersectionObserverCallback) {
    report = callback;
  }
  observe(target: Element) {
    watched.add(target);
  }
  unobserve(target: Element) {
    watched.delete(target);
  }
  disconnect() {}
}
vi.stubGlobal("IntersectionObserver", FakeObserver);
const show = (ratio: number) =>
  act(() =>
    report(
      [...watched].map((target) => ({ target, isIntersecting: ratio > 0, intersectionRatio: ratio })) as never,
      {} as IntersectionObserver,
    ),
  );

function Picture({ item }: { item: FeedItem }) {
  return <ThumbnailBox thumb={useThumbnail(item)} observed />;
}

const img = () => document.querySelector("img");
const placeholder = () => screen.queryByTestId("thumbnail-placeholder");
const shown = () => img()?.classList.contains("opacity-100") ?? false;

beforeEach(() => lookups.mockClear());

describe("a card's picture", () => {
  const own = feedItem("1", { imageUrl: "https://i.test/1.jpg" });

  it("asks for the page's picture only once a tenth of the card has shown, and then stops watching", async () => {
    render(<Picture item={feedItem("2")} />);
    show(0.05);
    expect(lookups).not.toHaveBeenCalled();
    show(0.1);
    await waitFor(() => expect(img()).toHaveAttribute("src", "https://example.test/2/og.jpg"));
    expect(lookups).toHaveBeenCalledTimes(1);
    expect(watched.size).toBe(0);
  });

  it("shows its own picture once it has loaded", () => {
    render(<Picture item={own} />);
    expect(img()).toHaveAttribute("src", "https://i.test/1.jpg");
    expect([shown(), placeholder() !== null]).toEqual([false, true]);
    fireEvent.load(img()!);
    expect([shown(), placeholder() !== null]).toEqual([true, false]);
  });

  it("falls back to the page's picture when its own is broken", async () => {
    render(<Picture item={own} />);
    show(1);
    fireEvent.error(img()!);
    await waitFor(() => expect(img()).toHaveAttribute("src", `${own.link}/og.jpg`));
    expect([shown(), placeholder() !== null]).toEqual([false, true]);
    fireEvent.load(img()!);
    expect(shown()).toBe(true);
  });

  it("starts afresh for the next item it draws: hidden until loaded, its own picture first", async () => {
    const { rerender } = render(<Picture item={own} />);
    show(1);
    fireEvent.error(img()!);
    await waitFor(() => expect(img()).toHaveAttribute("src", `${own.link}/og.jpg`));
    fireEvent.load(img()!);
    const next = feedItem("2", { imageUrl: "https://i.test/2.jpg" });
    rerender(<Picture item={next} />);
    expect(img()).toHaveAttribute("src", "https://i.test/2.jpg");
    expect([shown(), placeholder() !== null]).toEqual([false, true]);
  });

  it("stops watching a card that goes before it shows", () => {
    const { unmount } = render(<Picture item={own} />);
    expect(watched.size).toBe(1);
    unmount();
    expect(watched.size).toBe(0);
  });
});
