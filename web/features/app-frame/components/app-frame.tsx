/** The application page's frame: the window-filling surface its views render into. */
export function AppFrame() {
  return <main id="app" className="flex h-screen w-full overflow-hidden bg-background text-foreground" />;
}
