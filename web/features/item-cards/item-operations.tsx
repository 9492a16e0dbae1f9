"use client";
// The item operations reach every card, row and the reader through one
// context, which the page fills from its record hooks.
import { createContext, useContext, type ReactNode } from "react";
import type { ItemOperations } from "./types";

const ItemOperationsContext = createContext<ItemOperations | null>(null);

export function ItemOperationsProvider({ value, children }: { value: ItemOperations; children: ReactNode }) {
  return <ItemOperationsContext.Provider value={value}>{children}</ItemOperationsContext.Provider>;
}

export function useItemOperations(): ItemOperations {
  const value = useContext(ItemOperationsContext);
  if (!value) throw new Error("useItemOperations must be used within an ItemOperationsProvider");
  return value;
}

export type { ItemOperations };
