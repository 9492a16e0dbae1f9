// Character references in feed text. Only the references feeds use in practice
// are named; numeric ones follow HTML's rules, so no code point can throw.

const REPLACEMENT = "\uFFFD";

// HTML reads these numeric references as the Windows-1252 characters.
const WINDOWS_1252: Record<number, number> = {
  0x80: 0x20ac,
  0x82: 0x201a,
  0x83: 0x0192,
  0x84: 0x201e,
  0x85: 0x2026,
  0x86: 0x2020,
  0x87: 0x2021,
  0x88: 0x02c6,
  0x89: 0x2030,
  0x8a: 0x0160,
  0x8b: 0x2039,
  0x8c: 0x0152,
  0x8e: 0x017d,
  0x91: 0x2018,
  0x92: 0x2019,
  0x93: 0x201c,
  0x94: 0x201d,
  0x95: 0x2022,
  0x96: 0x2013,
  0x97: 0x2014,
  0x98: 0x02dc,
  0x99: 0x2122,
  0x9a: 0x0161,
  0x9b: 0x203a,
  0x9c: 0x0153,
  0x9e: 0x017e,
  0x9f: 0x0178,
};

/** The character of a numeric reference as HTML decodes it. */
function codePointText(digits: string, radix: 10 | 16): string {
  // Past 7 significant hex digits (or 8 decimal) the value is beyond U+10FFFF.
  const significant = digits.replace(/^0+/, "");
  if (significant.length > (radix === 16 ? 6 : 7)) return REPLACEMENT;
  const n = significant === "" ? 0 : parseInt(significant, radix);
  if (n === 0 || n > 0x10ffff || (n >= 0xd800 && n <= 0xdfff)) return REPLACEMENT;
  return String.fromCodePoint(WINDOWS_1252[n] ?? n);
}

const NAMED: [string, string][] = [
  ["&nbsp;", " "],
  ["&amp;", "&"],
  ["&lt;", "<"],
  ["&gt;", ">"],
  ["&quot;", '"'],
  ["&apos;", "'"],
  ["&hellip;", "…"],
  ["&mdash;", "—"],
  ["&ndash;", "–"],
  ["&rsquo;", "’"],
  ["&lsquo;", "‘"],
  ["&rdquo;", "”"],
  ["&ldquo;", "“"],
  ["&copy;", "©"],
  ["&reg;", "®"],
  ["&trade;", "™"],
];

/**
 * Decodes numeric references, then the named ones one kind after another in a
 * fixed order; so "&amp;lt;" ends as "<".
 */
export function decodeEntities(text: string): string {
  let out = text
    .replace(/&#(\d+);/g, (_, digits: string) => codePointText(digits, 10))
    .replace(/&#[xX]([0-9a-fA-F]+);/g, (_, digits: string) => codePointText(digits, 16));
  for (const [reference, character] of NAMED) {
    if (out.includes(reference)) out = out.split(reference).join(character);
  }
  return out;
}
