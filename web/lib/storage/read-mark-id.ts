import { sha256 } from "@noble/hashes/sha2";
import { bytesToHex, utf8ToBytes } from "@noble/hashes/utils";

// Read marks have no id of their own: the row id is derived from the user and
// the item, so marking an item read again, or unread, rewrites the same row.
// These ids are stored; changing either function would duplicate rows.

/** 32-bit string hash over UTF-16 code units, as 8 lower-case hex digits. */
export function hash32(text: string): string {
  let h = 0;
  for (let i = 0; i < text.length; i++) {
    h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
  }
  return h.toString(16).padStart(8, "0");
}

function asUuid(digits: string): string {
  const d = digits.padEnd(32, "0").slice(0, 32);
  return `${d.slice(0, 8)}-${d.slice(8, 12)}-${d.slice(12, 16)}-${d.slice(16, 20)}-${d.slice(20, 32)}`;
}

/** The sync adapter's read-mark row id. */
export function syncReadItemId(userId: string, itemId: string): string {
  return asUuid(hash32(userId) + hash32(itemId) + hash32(itemId + userId) + hash32(userId + itemId + "vqzk"));
}

/**
 * The local adapter's read-mark row id: eight characters of the user id (not
 * all hex digits, which makes the sign-in migration re-id these rows) and 24
 * hex digits of the item's SHA-256, since links of one site share long
 * prefixes and a prefix would let two items overwrite each other's mark.
 */
export function localReadItemId(userId: string, itemId: string): string {
  const user = userId.replace(/-/g, "").slice(0, 8);
  const item = bytesToHex(sha256(utf8ToBytes(itemId))).slice(0, 24);
  return asUuid(user + item);
}
