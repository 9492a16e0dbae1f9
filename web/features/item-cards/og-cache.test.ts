import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { useOgImage } from "./hooks/use-og";
import { clearOgCache, getOgMetadata, OG_TTL_MS, ogCacheSize } from "./og-cache";

function shellAnswering(answer: (url: string) => unknown) {
  const calls: string[] = [];
  window.__KOLVEX__ = {
    core: {
      invoke: vi.fn(async (_cmd: string, args?: Record<string, unknown>) => {
        calls.push(String(args?.url));
        return answer(String(args?.url));
      }),
    },
  } as never;
  return calls;
}

describe("Open Graph cache", () => {
  beforeEach(() => clearOgCache());

  it("answers from the cache up to exactly one hour, then asks again", async () => {
    const calls = shellAnswering(() => ({ success: true, data: { image: "https://a.test/og.jpg" } }));
    let now = 0;
    const clock = () => now;
    expect(await getOgMetadata("https://a.test/p", clock)).toEqual({
      success: true,
      data: { image: "https://a.test/og.jpg" },
    });
    now = OG_TTL_MS;
    expect((await getOgMetadata("https://a.test/p", clock)).cached).toBe(true);
    now = OG_TTL_MS + 1;
    expect((await getOgMetadata("https://a.test/p", clock)).cached).toBeUndefined();
    expect(calls).toHaveLength(2);
  });

  it("keeps failures, including a rejected command, for the hour", async () => {
    const calls = shellAnswering(() => {
      throw "no route";
    });
    expect(await getOgMetadata("https://a.test/gone", () => 0)).toEqual({ success: false, error: "no route" });
    expect(await getOgMetadata("https://a.test/gone", () => 10)).toMatchObject({ success: false, cached: true });
    expect(calls).toHaveLength(1);
  });

  it("holds 500 entries before a store and trims the oldest first", async () => {
    const calls = shellAnswering(() => ({ success: false, error: "x" }));
    for (let i = 0; i < 501; i++) await getOgMetadata(`https://a.test/${i}`, () => i);
    expect(ogCacheSize()).toBe(501);
    await getOgMetadata("https://a.test/new", () => 600);
    expect(ogCacheSize()).toBe(501);
    await getOgMetadata("https://a.test/0", () => 601);
    expect(calls.at(-1)).toBe("https://a.test/0");
    const before = calls.length;
    expect((await getOgMetadata("https://a.test/2", () => 602)).cached).toBe(true);
    await getOgMetadata("https://a.test/1", () => 603);
    expect(calls.slice(before)).toEqual(["https://a.test/1"]);
  });
});

describe("a card's Open Graph image", () => {
  beforeEach(() => clearOgCache());

  const settle = () => act(async () => void (await new Promise((resolve) => setTimeout(resolve, 0))));

  it.each([
    ["a page without an image", { success: true, data: { title: "Plain" } }],
    ["a failed lookup", { success: false, error: "no route" }],
  ])("draws the card once only for %s", async (_, answer) => {
    const calls = shellAnswering(() => answer);
    let renders = 0;
    const { result } = renderHook(() => {
      renders += 1;
      return useOgImage("https://a.test/p");
    });
    await waitFor(() => expect(calls).toHaveLength(1));
    await settle();
    expect(result.current).toBeUndefined();
    expect(renders).toBe(1);
  });

  it("shows the image that arrives for the link shown, never an older link's", async () => {
    let answer: (url: string) => void = () => {};
    window.__KOLVEX__ = {
      core: {
        invoke: vi.fn(
          (_cmd: string, args?: Record<string, unknown>) =>
            new Promise((resolve) => {
              const url = String(args?.url);
              const previous = answer;
              answer = (which) =>
                which === url ? resolve({ success: true, data: { image: `${url}/og.jpg` } }) : previous(which);
            }),
        ),
      },
    } as never;
    const { result, rerender } = renderHook(({ url }) => useOgImage(url), {
      initialProps: { url: "https://a.test/1" },
    });
    rerender({ url: "https://a.test/2" });
    await act(async () => answer("https://a.test/1"));
    await settle();
    expect(result.current).toBeUndefined();
    await act(async () => answer("https://a.test/2"));
    await waitFor(() => expect(result.current).toBe("https://a.test/2/og.jpg"));
    expect(renderHook(() => useOgImage("https://a.test/1", "https://a.test/own.jpg")).result.current).toBe(
      "https://a.test/own.jpg",
    );
  });
});
