import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { FeedItem } from "@/lib/bridge/types";
import type { Board } from "@/lib/storage/records";
import { TooltipProvider } from "@/components/ui/tooltip";
import { clearOgCache } from "@/features/item-cards/og-cache";
import { installFakeBridge } from "@/test/fake-bridge";
import { ReaderSheet, type ReaderSheetProps } from "./components/reader-sheet";

// Rendering Radix widgets with user events is slow on a busy machine.
vi.setConfig({ testTimeout: 20_000 });

const ITEM: FeedItem = {
  id: "i1",
  title: "Rock &amp; Roll",
  link: "https://news.test/story/1",
  pubDate: "2026-03-05T10:00:00Z",
  content: `<p>First paragraph of the article.</p><p>See <a href="/more">more</a>.</p>`,
  contentSnippet: "First",
  source: "Stereogum",
  sourceCategory: "music",
  author: "Ann Writer",
};

const READ_LATER: Board = { id: "rl", name: "Read Later", isDefault: true, createdAt: "", updatedAt: "" };

function renderReader(props: Partial<ReaderSheetProps> = {}) {
  const onOpenChange = vi.fn();
  const all: ReaderSheetProps = {
    item: ITEM,
    open: true,
    onOpenChange,
    boards: [READ_LATER],
    isInReadLater: false,
    boardsForItem: [],
    ...props,
  };
  const view = render(
    <TooltipProvider>
      <ReaderSheet {...all} />
    </TooltipProvider>,
  );
  return { ...view, onOpenChange };
}

beforeEach(() => clearOgCache());

describe("ReaderSheet", () => {
  it("renders nothing without an item", () => {
    renderReader({ item: null });
    expect(screen.queryByTestId("reader")).toBeNull();
  });

  it("shows the decoded title, meta line, text and the boards holding the item", () => {
    installFakeBridge();
    renderReader({ isInReadLater: true, boardsForItem: [READ_LATER] });
    expect(screen.getByTestId("reader-body").querySelector("h2")).toHaveTextContent(/^Rock & Roll$/);
    expect(screen.getByText("Stereogum")).toBeInTheDocument();
    expect(screen.getByText("Ann Writer")).toBeInTheDocument();
    expect(screen.getByTitle("March 5, 2026")).toBeInTheDocument();
    expect(screen.getByTestId("reader-text")).toHaveTextContent("First paragraph of the article.");
    expect(screen.getByText("Saved to: Read Later")).toBeInTheDocument();
  });

  it("shows Read Later and board buttons only when their operations are bound", async () => {
    installFakeBridge();
    const { rerender } = renderReader();
    expect(screen.queryByRole("button", { name: /Read Later/ })).toBeNull();
    expect(screen.queryByRole("button", { name: "Save to board" })).toBeNull();
    const onRemove = vi.fn();
    rerender(
      <TooltipProvider>
        <ReaderSheet
          item={ITEM}
          open
          onOpenChange={() => {}}
          boards={[READ_LATER]}
          isInReadLater
          boardsForItem={[READ_LATER]}
          onAddToReadLater={vi.fn()}
          onRemoveFromReadLater={onRemove}
          onAddToBoard={vi.fn()}
          onRemoveFromBoard={vi.fn()}
          onCreateBoard={vi.fn(async () => ({ success: false as const, error: "unused" }))}
        />
      </TooltipProvider>,
    );
    await userEvent.click(screen.getByRole("button", { name: "Remove from Read Later" }));
    expect(onRemove).toHaveBeenCalledOnce();
    expect(screen.getByRole("button", { name: "Save to board" })).toBeInTheDocument();
  });

  it("says Copied! for two seconds after the link was copied, and nothing when the clipboard refuses", async () => {
    installFakeBridge();
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    vi.useFakeTimers();
    try {
      renderReader();
      await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy link" })));
      expect(writeText).toHaveBeenCalledWith(ITEM.link);
      expect(screen.getByRole("button", { name: "Copied!" })).toBeInTheDocument();
      await act(async () => vi.advanceTimersByTime(1999));
      expect(screen.getByRole("button", { name: "Copied!" })).toBeInTheDocument();
      await act(async () => vi.advanceTimersByTime(1));
      expect(screen.getByRole("button", { name: "Copy link" })).toBeInTheDocument();

      const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
      writeText.mockRejectedValueOnce(new Error("Document is not focused"));
      await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy link" })));
      expect(screen.getByRole("button", { name: "Copy link" })).toBeInTheDocument();
      expect(warn).toHaveBeenCalledOnce();
    } finally {
      vi.useRealTimers();
    }
  });

  it("opens links in the system browser, resolved against the article, and never navigates", async () => {
    const { api } = installFakeBridge();
    renderReader({
      item: {
        ...ITEM,
        content: `<p>A <a href="/more?x=1">relative</a>, <a href="mailto:ed@news.test">mail</a> and <a href="javascript:alert(1)">script</a> link.</p>`,
      },
    });
    for (const name of ["relative", "mail", "script"]) {
      const event = new MouseEvent("click", { bubbles: true, cancelable: true });
      screen.getByText(name).dispatchEvent(event);
      expect(event.defaultPrevented).toBe(true);
    }
    await waitFor(() => expect(api.opener.openUrl).toHaveBeenCalledTimes(2));
    expect(api.opener.openUrl.mock.calls).toEqual([["https://news.test/more?x=1"], ["mailto:ed@news.test"]]);

    await userEvent.click(screen.getByRole("button", { name: "Visit Website" }));
    await waitFor(() => expect(api.opener.openUrl).toHaveBeenLastCalledWith(ITEM.link));
  });

  it("shows the snippet as plain text when the content is not longer", () => {
    installFakeBridge();
    renderReader({
      item: { ...ITEM, content: "<p>Short</p>", contentSnippet: "Short &lt;script&gt;window.x=1&lt;/script&gt; text" },
    });
    expect(screen.getByTestId("reader-text")).toHaveTextContent("Short <script>window.x=1</script> text");
    expect(screen.getByTestId("reader-text").querySelector("script")).toBeNull();
  });

  it("renders the two embed players in their paragraphs' places", () => {
    installFakeBridge();
    renderReader({
      item: {
        ...ITEM,
        content:
          `<p>Watch</p><iframe src="https://www.youtube.com/embed/dQw4w9WgXcQ?start=3"></iframe><p>then</p>` +
          `<blockquote class="instagram-media" data-instgrm-permalink="https://www.instagram.com/p/C0de_1/"><p>post</p></blockquote>`,
        contentSnippet: "",
      },
    });
    const video = screen.getByTitle("YouTube video");
    expect(video).toHaveAttribute("src", "https://www.youtube.com/embed/dQw4w9WgXcQ");
    expect(video).toHaveAttribute(
      "allow",
      "accelerometer; autoplay; clipboard-write; encrypted-media; gyroscope; picture-in-picture",
    );
    expect(screen.getByTitle("Instagram embed")).toHaveAttribute(
      "src",
      "https://www.instagram.com/p/C0de_1/embed/captioned/",
    );
    // The rest of the video's paragraph is not shown.
    expect(screen.getByTestId("reader-text")).not.toHaveTextContent("then");
  });

  it("lets the keyboard reach the body, named by the title, to scroll it", async () => {
    installFakeBridge();
    renderReader();
    const body = screen.getByRole("region", { name: "Rock & Roll" });
    expect(body).toBe(screen.getByTestId("reader-body"));
    // The text's links have no href and take no focus; the body comes after the header's buttons.
    for (let i = 0; i < 3 && document.activeElement !== body; i++) await userEvent.tab();
    expect(body).toHaveFocus();
  });

  it("closes on Escape", async () => {
    installFakeBridge();
    const { onOpenChange } = renderReader();
    await userEvent.keyboard("{Escape}");
    expect(onOpenChange).toHaveBeenCalledWith(false);
  });
});

// jsdom loads no images: each test fires the load or error an image would.
describe("ReaderSheet hero", () => {
  const heroImg = () => screen.getByTestId("reader-hero").querySelector("img");

  it("falls back once from a broken picture to the page's Open Graph image, then shows none", async () => {
    const { calls } = installFakeBridge({
      fetch_og_metadata: () => ({ success: true, data: { image: "https://news.test/og.jpg" } }),
    });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    renderReader({ item: { ...ITEM, imageUrl: "https://cdn.test/broken.jpg" } });
    expect(heroImg()).toHaveAttribute("src", "https://cdn.test/broken.jpg");
    expect(calls).toHaveLength(0);
    fireEvent.error(heroImg()!);
    await waitFor(() => expect(heroImg()).toHaveAttribute("src", "https://news.test/og.jpg"));
    expect(calls).toEqual([{ cmd: "fetch_og_metadata", args: { url: ITEM.link } }]);
    expect(screen.getByTestId("hero-placeholder")).toBeInTheDocument();
    fireEvent.error(heroImg()!);
    expect(heroImg()).toBeNull();
    expect(screen.queryByTestId("hero-placeholder")).toBeNull();
  });

  it("takes the first content image, the Open Graph image without one, and shows a loaded image", async () => {
    installFakeBridge({ fetch_og_metadata: () => ({ success: true, data: { image: "https://news.test/og.jpg" } }) });
    const { unmount } = renderReader({
      item: { ...ITEM, content: `<p>x</p><img src="https://cdn.test/one.jpg"><img src="https://cdn.test/two.jpg">` },
    });
    expect(heroImg()).toHaveAttribute("src", "https://cdn.test/one.jpg");
    fireEvent.load(heroImg()!);
    expect(screen.queryByTestId("hero-placeholder")).toBeNull();
    expect(screen.getByTestId("reader-gallery").querySelector("img")).toHaveAttribute(
      "src",
      "https://cdn.test/two.jpg",
    );
    unmount();

    renderReader({ item: { ...ITEM, content: "", contentSnippet: "Only a snippet" } });
    expect(screen.getByTestId("reader-text")).toHaveTextContent("Only a snippet");
    await waitFor(() => expect(heroImg()).toHaveAttribute("src", "https://news.test/og.jpg"));
  });

  it("asks for no Open Graph data while closed", () => {
    const { calls } = installFakeBridge({ fetch_og_metadata: () => ({ success: false, error: "x" }) });
    renderReader({ open: false, item: { ...ITEM, content: "" } });
    expect(calls).toHaveLength(0);
  });

  it("hides a gallery image that fails", () => {
    installFakeBridge();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    renderReader({
      item: {
        ...ITEM,
        imageUrl: "https://cdn.test/own.jpg",
        content: `<img src="https://cdn.test/a.jpg"><img src="https://cdn.test/b.jpg">`,
      },
    });
    const gallery = screen.getByTestId("reader-gallery");
    expect(gallery.querySelectorAll("img")).toHaveLength(2);
    fireEvent.error(gallery.querySelector("img")!);
    expect(gallery.querySelectorAll("img")).toHaveLength(1);
  });
});
