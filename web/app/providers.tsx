"use client";

import type { ReactNode } from "react";
import { AppearanceProvider } from "@/features/appearance/components/appearance-provider";

export function Providers({ children }: { children: ReactNode }) {
  return <AppearanceProvider>{children}</AppearanceProvider>;
}
