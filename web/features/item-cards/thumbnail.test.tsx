import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { FeedItem } from "@/lib/bridge/types";
import { feedItem } from "@/test/feed-items";
import { ThumbnailBox, useThumbnail } from "./components/thumbnail";

vi.mock("react-intersection-observer", () => ({ useInView: () => ({ ref: () => {}, inView: true }) }));
vi.mock("./og-cache", () => ({
  getOgMetadata: async (url: string) => ({ success: true, data: { image: `${url}/og.jpg` } }),
}));

function Picture({ item }: { item: FeedItem }) {
  return <ThumbnailBox thumb={useThumbnail(item)} observed />;
}

const img = () => document.querySelector("img");
const placeholder = () => screen.queryByTestId("thumbnail-placeholder");
const shown = () => img()?.classList.contains("opacity-100") ?? false;

describe("a card's picture", () => {
  const own = feedItem("1", { imageUrl: "https://i.test/1.jpg" });

  it("shows its own picture once it has loaded", () => {
    render(<Picture item={own} />);
    expect(img()).toHaveAttribute("src", "https://i.test/1.jpg");
    expect([shown(), placeholder() !== null]).toEqual([false, true]);
    fireEvent.load(img()!);
    expect([shown(), placeholder() !== null]).toEqual([true, false]);
  });

  it("falls back to the page's picture when its own is broken", async () => {
    render(<Picture item={own} />);
    fireEvent.error(img()!);
    await waitFor(() => expect(img()).toHaveAttribute("src", `${own.link}/og.jpg`));
    expect([shown(), placeholder() !== null]).toEqual([false, true]);
    fireEvent.load(img()!);
    expect(shown()).toBe(true);
  });

  it("starts afresh for the next item it draws: hidden until loaded, its own picture first", async () => {
    const { rerender } = render(<Picture item={own} />);
    fireEvent.error(img()!);
    await waitFor(() => expect(img()).toHaveAttribute("src", `${own.link}/og.jpg`));
    fireEvent.load(img()!);
    const next = feedItem("2", { imageUrl: "https://i.test/2.jpg" });
    rerender(<Picture item={next} />);
    expect(img()).toHaveAttribute("src", "https://i.test/2.jpg");
    expect([shown(), placeholder() !== null]).toEqual([false, true]);
  });
});
