"use client";

import { createContext, useCallback, useEffect, useMemo, useState, type ReactNode } from "react";
import {
  DEFAULT_FONT,
  DEFAULT_PALETTE,
  DEFAULT_THEME,
  applyFont,
  applyPalette,
  applyTheme,
  readStoredAppearance,
  storeFont,
  storePalette,
  storeTheme,
  watchSystemTheme,
  writeThemeCookie,
  type ColorPalette,
  type FontFamily,
  type Theme,
} from "../appearance";

export interface AppearanceContextValue {
  theme: Theme;
  fontFamily: FontFamily;
  colorPalette: ColorPalette;
  setTheme(theme: Theme): void;
  setFontFamily(font: FontFamily): void;
  setColorPalette(palette: ColorPalette): void;
  isLoaded: boolean;
}

export const AppearanceContext = createContext<AppearanceContextValue | null>(null);

export function AppearanceProvider({ children }: { children: ReactNode }) {
  const [theme, setThemeState] = useState<Theme>(DEFAULT_THEME);
  const [fontFamily, setFontState] = useState<FontFamily>(DEFAULT_FONT);
  const [colorPalette, setPaletteState] = useState<ColorPalette>(DEFAULT_PALETTE);
  const [isLoaded, setIsLoaded] = useState(false);

  useEffect(() => {
    const stored = readStoredAppearance();
    if (stored.theme) {
      setThemeState(stored.theme);
      writeThemeCookie(stored.theme);
    }
    if (stored.fontFamily) setFontState(stored.fontFamily);
    if (stored.colorPalette) setPaletteState(stored.colorPalette);
    setIsLoaded(true);
  }, []);

  // The theme waits for the stored value too: the boot script has already
  // painted it, and applying the default first would flash the system scheme.
  useEffect(() => {
    if (!isLoaded) return;
    applyTheme(theme);
    if (theme !== "system") return;
    return watchSystemTheme(() => applyTheme("system"));
  }, [theme, isLoaded]);

  useEffect(() => {
    if (isLoaded) applyFont(fontFamily);
  }, [fontFamily, isLoaded]);

  useEffect(() => {
    if (isLoaded) applyPalette(colorPalette);
  }, [colorPalette, isLoaded]);

  const setTheme = useCallback((next: Theme) => {
    setThemeState(next);
    storeTheme(next);
    writeThemeCookie(next);
    applyTheme(next);
  }, []);

  const setFontFamily = useCallback((next: FontFamily) => {
    setFontState(next);
    storeFont(next);
    applyFont(next);
  }, []);

  const setColorPalette = useCallback((next: ColorPalette) => {
    setPaletteState(next);
    storePalette(next);
    applyPalette(next);
  }, []);

  const value = useMemo(
    () => ({ theme, fontFamily, colorPalette, setTheme, setFontFamily, setColorPalette, isLoaded }),
    [theme, fontFamily, colorPalette, setTheme, setFontFamily, setColorPalette, isLoaded],
  );
  return <AppearanceContext.Provider value={value}>{children}</AppearanceContext.Provider>;
}
