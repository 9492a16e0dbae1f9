import type { ReactNode } from "react";
import { HiddenCategoriesProvider } from "@/features/categories/hidden-categories";
import { SyncProvider } from "@/features/sync/sync-context";

export default function AppLayout({ children }: { children: ReactNode }) {
  return (
    <SyncProvider>
      <HiddenCategoriesProvider>{children}</HiddenCategoriesProvider>
    </SyncProvider>
  );
}
