import { render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { feedItem } from "@/test/feed-items";
import { appPage } from "@/test/app-page";
import { installFakeBridge } from "@/test/fake-bridge";
import { pagePartsModule } from "./deferred-parts";

vi.setConfig({ testTimeout: 30_000 });

// The sidebar reads its collapsed sections once per render: the calls count its renders.
let sidebarRenders = 0;
vi.mock("@/features/navigation/hooks/use-collapsed-sections", async (original) => {
  const hook = await original<typeof import("@/features/navigation/hooks/use-collapsed-sections")>();
  return {
    ...hook,
    useCollapsedSections: () => {
      sidebarRenders += 1;
      return hook.useCollapsedSections();
    },
  };
});

// Both view menus (header and compact bar) draw one dropdown each.
let menuRenders = 0;
vi.mock("@/components/ui/dropdown-menu", async (original) => {
  const ui = await original<typeof import("@/components/ui/dropdown-menu")>();
  return {
    ...ui,
    DropdownMenu: (props: Parameters<typeof ui.DropdownMenu>[0]) => {
      menuRenders += 1;
      return <ui.DropdownMenu {...props} />;
    },
  };
});

// The compact header counts its own renders.
let stickyHeaderRenders = 0;
vi.mock("@/features/app-frame/components/sticky-header", async (original) => {
  const header = await original<typeof import("@/features/app-frame/components/sticky-header")>();
  return {
    ...header,
    StickyHeader: (props: Parameters<typeof header.StickyHeader>[0]) => {
      stickyHeaderRenders += 1;
      return <header.StickyHeader {...props} />;
    },
  };
});

const PAGES = 3;
const LIMIT = 20;

function feedPage(args: Record<string, unknown>) {
  const offset = Number(args.offset ?? 0);
  const items = Array.from({ length: LIMIT }, (_, i) =>
    feedItem(`i${offset + i}`, { link: `https://example.test/i${offset + i}` }),
  );
  return {
    success: true,
    data: {
      category: args.category,
      items,
      sources: ["Pitchfork"],
      fetchedAt: "2026-12-17T10:00:00.000Z",
      stats: { totalItems: PAGES * LIMIT, totalGroups: PAGES * LIMIT, sources: 1 },
      pagination: { offset, limit: LIMIT, hasMore: offset + LIMIT < PAGES * LIMIT, total: PAGES * LIMIT },
      pendingCount: 0,
    },
    error: null,
  };
}

// The load-more sentinel reports itself in view as soon as it is watched.
class SentinelInView {
  constructor(private readonly callback: IntersectionObserverCallback) {}
  observe(target: Element) {
    queueMicrotask(() => this.callback([{ isIntersecting: true, target } as IntersectionObserverEntry], this as never));
  }
  unobserve() {}
  disconnect() {}
  takeRecords() {
    return [];
  }
}

describe("the application page while pages of items load", () => {
  let gates: (() => void)[] = [];
  const cards = (n: number) => waitFor(() => expect(screen.getAllByTestId("item-card")).toHaveLength(n));

  beforeEach(async () => {
    // The page's parts load as a module of their own.
    await pagePartsModule.load();
    gates = [];
    sidebarRenders = 0;
    menuRenders = 0;
    stickyHeaderRenders = 0;
    vi.stubGlobal("IntersectionObserver", SentinelInView);
    installFakeBridge({
      get_sync_enabled: () => false,
      // Each later page waits until the test lets it through.
      fetch_feeds: async (args) => {
        if (Number(args.offset ?? 0) > 0) await new Promise<void>((resolve) => gates.push(resolve));
        return feedPage(args);
      },
      db_get: () => [],
      db_set: () => null,
    });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    localStorage.clear();
  });

  it("leaves the sidebar, the compact header and the view menus alone when a page of items is appended", async () => {
    render(appPage());
    await screen.findByRole("navigation", { name: "Sidebar" });
    await cards(LIMIT);
    const before = { sidebarRenders, menuRenders, stickyHeaderRenders };
    for (let page = 2; page <= PAGES; page++) {
      await waitFor(() => expect(gates).toHaveLength(1));
      gates.shift()!();
      await cards(page * LIMIT);
    }
    expect({ sidebarRenders, menuRenders, stickyHeaderRenders }).toEqual(before);
  });
});
