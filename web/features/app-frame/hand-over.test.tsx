import { act, createEvent, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { feedItem, feedReply } from "@/test/feed-items";
import { appPage } from "@/test/app-page";
import { installFakeBridge } from "@/test/fake-bridge";
import { pagePartsModule } from "./deferred-parts";

vi.mock("react-intersection-observer", () => ({ useInView: () => ({ ref: () => {}, inView: false }) }));

const observed: Element[] = [];
class RecordingObserver {
  observe(target: Element) {
    observed.push(target);
  }
  unobserve() {}
  disconnect() {}
  takeRecords() {
    return [];
  }
}

const musicPage = (args: Record<string, unknown>) =>
  feedReply(
    String(args.category),
    [1, 2, 3].map((n) => feedItem(`m${n}`)),
    { total: 40 },
  );

describe("the hand-over from the splash to the page", () => {
  let bridge: ReturnType<typeof installFakeBridge>;

  beforeEach(async () => {
    // The page's parts load as a module of their own: not on the faked clock.
    await pagePartsModule.load();
    observed.length = 0;
    vi.stubGlobal("IntersectionObserver", RecordingObserver);
    vi.useFakeTimers();
    vi.spyOn(console, "log").mockImplementation(() => {});
    bridge = installFakeBridge({
      get_sync_enabled: () => false,
      fetch_feeds: musicPage,
      db_get: () => [],
      db_set: () => null,
    });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
    localStorage.clear();
  });

  const step = () => act(async () => void (await vi.advanceTimersByTimeAsync(10)));
  const splash = () => screen.queryByTestId("splash-screen");
  const cardsInDom = () => document.querySelectorAll("[data-testid=item-card]");

  it("prepares the page hidden during the fade and reveals it, loaded once, at its end", async () => {
    render(appPage());
    // Short of the fade's fallback timer, so only the transition's end reveals.
    for (let i = 0; i < 40 && cardsInDom().length === 0; i++) await step();
    expect(splash()).toHaveAttribute("aria-busy", "false");
    const prepared = [...cardsInDom()];
    expect(prepared).toHaveLength(3);

    // Out of sight, focus and the accessibility tree; its effects wait.
    const main = screen.getByTestId("main-column");
    expect(main).not.toBeVisible();
    expect(screen.queryByRole("navigation", { name: "Sidebar" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Refresh" })).toBeNull();
    expect(observed).toEqual([]);

    const event = createEvent.transitionEnd(splash()!);
    Object.defineProperty(event, "propertyName", { value: "opacity" });
    fireEvent(splash()!, event);
    await step();

    expect(splash()).toBeNull();
    expect(main).toBeVisible();
    expect(screen.getByRole("navigation", { name: "Sidebar" })).toBeInTheDocument();
    // The very nodes prepared under the splash, not a second mount.
    expect(screen.getAllByTestId("item-card")).toEqual(prepared);
    expect(observed.length).toBeGreaterThan(0);
    // The loader took the preload's page instead of asking again.
    const pageZero = bridge.calls.filter((c) => c.cmd === "fetch_feeds" && !c.args.offset);
    expect(pageZero).toHaveLength(1);
  });
});
