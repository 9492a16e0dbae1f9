/** A new record id: the time in ms, a hyphen, the base-36 digits of a random fraction. */
export function newRecordId(): string {
  return `${Date.now()}-${Math.random().toString(36).slice(2)}`;
}
