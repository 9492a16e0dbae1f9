/**
 * Records an analytics event. The hosting provider's collector is not part of
 * the embedded site, so inside the desktop program events go nowhere.
 */
export function track(event: string, properties: Record<string, string>): void {
  const collector = (window as { va?: (kind: string, data: unknown) => void }).va;
  collector?.("event", { name: event, data: properties });
}
