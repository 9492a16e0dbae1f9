import { act, render, renderHook, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { THEME_BOOT_SCRIPT, FONT_BOOT_SCRIPT } from "./boot-scripts";
import { AppearanceProvider } from "./components/appearance-provider";
import { useAppearance } from "./hooks/use-appearance";

let systemDark = false;
const mediaListeners = new Set<() => void>();

function setSystemDark(dark: boolean) {
  systemDark = dark;
  mediaListeners.forEach((l) => l());
}

beforeEach(() => {
  systemDark = false;
  mediaListeners.clear();
  window.matchMedia = vi.fn((query: string) => ({
    get matches() {
      return query === "(prefers-color-scheme: dark)" && systemDark;
    },
    media: query,
    addEventListener: (_: string, l: () => void) => mediaListeners.add(l),
    removeEventListener: (_: string, l: () => void) => mediaListeners.delete(l),
  })) as unknown as typeof window.matchMedia;
  document.documentElement.className = "";
  document.body.className = "";
  document.cookie = "kolvex-theme=; max-age=0; path=/";
});

const rootClasses = () => [...document.documentElement.classList].sort();
const runScript = (source: string) => new Function(source)();

describe("boot script", () => {
  it.each([
    ["a dark cookie over a light local choice", "dark", "light", false, ["dark"]],
    ["the local choice without a cookie", null, "light", true, ["light"]],
    ["system with a dark system scheme", null, "system", true, ["dark"]],
    ["an unknown value follows the system", null, "purple", false, ["light"]],
    ["nothing stored follows the system", null, null, true, ["dark"]],
  ])("%s", (_, cookie, stored, dark, expected) => {
    if (cookie) document.cookie = `kolvex-theme=${cookie}; path=/`;
    if (stored) window.localStorage.setItem("kolvex-theme", stored);
    systemDark = dark;
    runScript(THEME_BOOT_SCRIPT);
    expect(rootClasses()).toEqual(expected);
  });

  it("applies a known stored palette and font, and ignores unknown ones", () => {
    window.localStorage.setItem("kolvex-palette", "ocean");
    window.localStorage.setItem("kolvex-font", "merriweather");
    runScript(THEME_BOOT_SCRIPT);
    runScript(FONT_BOOT_SCRIPT);
    expect(rootClasses()).toEqual(["light", "palette-ocean"]);
    expect(document.body.classList.contains("font-merriweather")).toBe(true);

    document.documentElement.className = "";
    document.body.className = "font-geist";
    window.localStorage.setItem("kolvex-palette", "default");
    window.localStorage.setItem("kolvex-font", "comic");
    runScript(THEME_BOOT_SCRIPT);
    runScript(FONT_BOOT_SCRIPT);
    expect(rootClasses()).toEqual(["light"]);
    expect(document.body.className).toBe("font-geist");
  });

  it("never fails the page", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(() => runScript(THEME_BOOT_SCRIPT)).not.toThrow();
    expect(() => runScript(FONT_BOOT_SCRIPT)).not.toThrow();
  });
});

function Probe() {
  const a = useAppearance();
  return <p data-testid="probe">{`${a.theme}|${a.fontFamily}|${a.colorPalette}|${a.isLoaded}`}</p>;
}

const renderProvider = () => {
  const hook = renderHook(() => useAppearance(), { wrapper: AppearanceProvider });
  return hook;
};

describe("AppearanceProvider", () => {
  it("takes the stored choices, applies them and rewrites the theme cookie", () => {
    document.cookie = "kolvex-theme=dark; path=/";
    window.localStorage.setItem("kolvex-theme", "light");
    window.localStorage.setItem("kolvex-font", "dm-sans");
    window.localStorage.setItem("kolvex-palette", "rose");
    render(
      <AppearanceProvider>
        <Probe />
      </AppearanceProvider>,
    );
    expect(screen.getByTestId("probe")).toHaveTextContent("light|dm-sans|rose|true");
    expect(rootClasses()).toEqual(["light", "palette-rose"]);
    expect(document.body.classList.contains("font-dm-sans")).toBe(true);
    expect(document.cookie).toContain("kolvex-theme=light");
  });

  it("ignores unknown stored values: the defaults stay and nothing is rewritten", () => {
    window.localStorage.setItem("kolvex-theme", "purple");
    window.localStorage.setItem("kolvex-font", "comic");
    window.localStorage.setItem("kolvex-palette", "neon");
    const { result } = renderProvider();
    expect([result.current.theme, result.current.fontFamily, result.current.colorPalette]).toEqual([
      "system",
      "geist",
      "default",
    ]);
    expect(window.localStorage.getItem("kolvex-theme")).toBe("purple");
    expect(document.cookie).not.toContain("kolvex-theme=");
    expect(document.body.classList.contains("font-geist")).toBe(true);
  });

  it("setters store, apply at once and replace the previous classes", () => {
    const { result } = renderProvider();
    act(() => {
      result.current.setTheme("dark");
      result.current.setFontFamily("chivo-mono");
      result.current.setColorPalette("forest");
    });
    expect(rootClasses()).toEqual(["dark", "palette-forest"]);
    act(() => {
      result.current.setFontFamily("playfair");
      result.current.setColorPalette("default");
    });
    expect(rootClasses()).toEqual(["dark"]);
    expect([...document.body.classList].filter((c) => /^font-[a-z-]+$/.test(c) && !c.startsWith("font-var"))).toEqual([
      "font-playfair",
    ]);
    expect(window.localStorage.getItem("kolvex-theme")).toBe("dark");
    expect(window.localStorage.getItem("kolvex-font")).toBe("playfair");
    expect(window.localStorage.getItem("kolvex-palette")).toBe("default");
    expect(document.cookie).toContain("kolvex-theme=dark");
  });

  it("system follows the operating system while open; light and dark ignore it", () => {
    const { result } = renderProvider();
    expect(rootClasses()).toEqual(["light"]);
    act(() => setSystemDark(true));
    expect(rootClasses()).toEqual(["dark"]);
    act(() => result.current.setTheme("light"));
    act(() => setSystemDark(false));
    act(() => setSystemDark(true));
    expect(rootClasses()).toEqual(["light"]);
  });

  it("useAppearance outside the provider throws", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useAppearance())).toThrow("useAppearance must be used within an AppearanceProvider");
  });
});
