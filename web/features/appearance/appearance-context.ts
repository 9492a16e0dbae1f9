// The appearance state for pages and other features.
export { AppearanceProvider } from "./components/appearance-provider";
export { useAppearance } from "./hooks/use-appearance";
