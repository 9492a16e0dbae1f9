import { pageApi } from "./globals";
import type { BridgeEvent, CommandMap, CommandName, EventMap, EventName } from "./types";

/** A rejected command carries the core's error text; anything else is turned into text. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function withoutUndefined(args: object): Record<string, unknown> {
  return Object.fromEntries(Object.entries(args).filter(([, value]) => value !== undefined));
}

/**
 * Calls a core command. Members whose value is undefined are left out, so an
 * omitted optional argument reaches the command as absent. Resolves with the
 * command's JSON result; rejects with the error text (a string).
 */
export async function invoke<K extends CommandName>(
  cmd: K,
  args: CommandMap[K]["args"],
): Promise<CommandMap[K]["result"]> {
  try {
    const result = await pageApi().core.invoke(cmd, withoutUndefined(args));
    return (result ?? null) as CommandMap[K]["result"];
  } catch (error) {
    throw errorText(error);
  }
}

/** Subscribes to the core's events of one name; resolves with the unsubscribe function. */
export async function listen<E extends EventName>(
  name: E,
  handler: (event: BridgeEvent<EventMap[E]>) => void,
): Promise<() => void> {
  return pageApi().event.listen(name, handler as (event: BridgeEvent<unknown>) => void);
}
