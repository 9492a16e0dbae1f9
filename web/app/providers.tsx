"use client";

import type { ReactNode } from "react";
import { AppearanceProvider } from "@/features/appearance/components/appearance-provider";
import { AudioPlayerBar } from "@/features/audio/components/audio-player-bar";
import { AudioProvider } from "@/features/audio/audio-provider";

export function Providers({ children }: { children: ReactNode }) {
  return (
    <AppearanceProvider>
      <AudioProvider>
        {children}
        <AudioPlayerBar />
      </AudioProvider>
    </AppearanceProvider>
  );
}
