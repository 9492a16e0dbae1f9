// Small rules shared by the record hooks: times, order by position, and
// reading stored records whose fields may be missing or of the wrong type.

/** The current time as the page writes it: ISO 8601 UTC with milliseconds. */
export function nowIso(): string {
  return new Date().toISOString();
}

/** A time in ms, or null for a missing or invalid one. */
export function parseTime(value: unknown): number | null {
  if (typeof value !== "string" || !value) return null;
  const ms = Date.parse(value);
  return Number.isNaN(ms) ? null : ms;
}

/** Ascending position; records without a number last; equal positions keep their order. */
export function sortByPosition<T extends { position?: number }>(list: T[]): T[] {
  const pos = (r: T) => (typeof r.position === "number" && Number.isFinite(r.position) ? r.position : Number.POSITIVE_INFINITY);
  return list
    .map((record, index) => ({ record, index }))
    .sort((a, b) => pos(a.record) - pos(b.record) || a.index - b.index)
    .map((e) => e.record);
}

/** One more than the largest position; a record without one counts as 0. */
export function nextPosition(list: { position?: number }[]): number {
  return 1 + list.reduce((max, r) => (typeof r.position === "number" && r.position > max ? r.position : max), 0);
}

export function isLive<T extends { deletedAt?: string | null }>(record: T): boolean {
  return !record.deletedAt;
}

type Raw = Record<string, unknown>;

export function isRecord(value: unknown): value is Raw {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The objects of a stored list; anything else stored reads as an empty list. */
export function recordsOf(stored: unknown): Raw[] {
  return Array.isArray(stored) ? stored.filter(isRecord) : [];
}

export function text(value: unknown): string {
  if (typeof value === "string") return value;
  return value === null || value === undefined ? "" : String(value);
}

export function optionalText(value: unknown): string | undefined {
  return typeof value === "string" && value ? value : undefined;
}

export function optionalNumber(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}
