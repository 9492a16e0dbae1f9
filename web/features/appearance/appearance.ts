// The three appearance choices, where they are stored and how they are applied
// to the document.
import { COOKIE_PARENT_DOMAIN } from "@/lib/constants";
import { isDesktopShell } from "@/lib/bridge/globals";
import fontFamilies from "./font-families.json";

export const THEMES = ["light", "dark", "system"] as const;
export type Theme = (typeof THEMES)[number];

export interface FontFamilyInfo {
  id: string;
  label: string;
  family: string;
  variable: string;
  package: string;
}

export const FONT_FAMILIES: readonly FontFamilyInfo[] = fontFamilies;
export type FontFamily = string;

export const COLOR_PALETTES = [
  { id: "default", label: "Default" },
  { id: "ocean", label: "Ocean" },
  { id: "forest", label: "Forest" },
  { id: "rose", label: "Rose" },
] as const;
export type ColorPalette = (typeof COLOR_PALETTES)[number]["id"];

export const DEFAULT_THEME: Theme = "system";
export const DEFAULT_FONT: FontFamily = "geist";
export const DEFAULT_PALETTE: ColorPalette = "default";

export const THEME_KEY = "kolvex-theme";
export const FONT_KEY = "kolvex-font";
export const PALETTE_KEY = "kolvex-palette";

export const FONT_CLASSES = FONT_FAMILIES.map((f) => `font-${f.id}`);
export const FONT_VARIABLE_CLASSES = FONT_FAMILIES.map((f) => `font-var-${f.id}`);
export const PALETTE_CLASSES = COLOR_PALETTES.map((p) => `palette-${p.id}`);

/** The latin file of each family, preloaded by every page. */
export const LATIN_FONT_FILES = FONT_FAMILIES.map((f) => `/fonts/${f.package.split("/")[1]}-latin-wght-normal.woff2`);

export const isTheme = (v: unknown): v is Theme => THEMES.includes(v as Theme);
export const isFontFamily = (v: unknown): v is FontFamily => FONT_FAMILIES.some((f) => f.id === v);
export const isColorPalette = (v: unknown): v is ColorPalette => COLOR_PALETTES.some((p) => p.id === v);

const DARK_QUERY = "(prefers-color-scheme: dark)";

export function systemPrefersDark(): boolean {
  return typeof window !== "undefined" && window.matchMedia?.(DARK_QUERY).matches === true;
}

export function watchSystemTheme(onChange: () => void): () => void {
  const query = window.matchMedia?.(DARK_QUERY);
  if (!query) return () => {};
  query.addEventListener("change", onChange);
  return () => query.removeEventListener("change", onChange);
}

export function applyTheme(theme: Theme): void {
  if (typeof document === "undefined") return;
  const resolved = theme === "system" ? (systemPrefersDark() ? "dark" : "light") : theme;
  const root = document.documentElement.classList;
  root.remove("light", "dark");
  root.add(resolved);
}

export function applyFont(font: FontFamily): void {
  if (typeof document === "undefined" || !document.body) return;
  document.body.classList.remove(...FONT_CLASSES);
  document.body.classList.add(`font-${font}`);
}

export function applyPalette(palette: ColorPalette): void {
  if (typeof document === "undefined") return;
  const root = document.documentElement.classList;
  root.remove(...PALETTE_CLASSES);
  if (palette !== "default") root.add(`palette-${palette}`);
}

/** Mirrors the theme into a cookie, shared across the site's hosts on the web. */
export function writeThemeCookie(theme: string): void {
  if (typeof document === "undefined") return;
  let cookie = `${THEME_KEY}=${theme}; path=/; max-age=31536000; SameSite=Lax`;
  const host = window.location.hostname;
  if (COOKIE_PARENT_DOMAIN && !isDesktopShell() && host.endsWith(`.${COOKIE_PARENT_DOMAIN}`)) {
    cookie += `; domain=${COOKIE_PARENT_DOMAIN}`;
  }
  document.cookie = cookie;
}

function readKey(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeKey(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch (error) {
    console.error("[Appearance] Failed to store", key, error);
  }
}

export interface StoredAppearance {
  theme: Theme | null;
  fontFamily: FontFamily | null;
  colorPalette: ColorPalette | null;
}

/** The stored choices; a value that is not a known id reads as null. */
export function readStoredAppearance(): StoredAppearance {
  const theme = readKey(THEME_KEY);
  const font = readKey(FONT_KEY);
  const palette = readKey(PALETTE_KEY);
  return {
    theme: isTheme(theme) ? theme : null,
    fontFamily: isFontFamily(font) ? font : null,
    colorPalette: isColorPalette(palette) ? palette : null,
  };
}

export const storeTheme = (theme: string) => writeKey(THEME_KEY, theme);
export const storeFont = (font: string) => writeKey(FONT_KEY, font);
export const storePalette = (palette: string) => writeKey(PALETTE_KEY, palette);
