// Audio and pictures made at test time, so no sample file is kept in the tree.
import { execFileSync } from "node:child_process";

/** What ffmpeg writes to stdout from the generated lavfi `source`, encoded by `output`. */
function generated(source: string, output: string[]): Buffer {
  return execFileSync("ffmpeg", [
    "-hide_banner",
    "-loglevel",
    "error",
    "-f",
    "lavfi",
    "-i",
    source,
    ...output,
    "pipe:1",
  ]);
}

/** A mono MP3 of a plain tone, `seconds` long. */
export function toneMp3(seconds: number): Buffer {
  return generated(`sine=frequency=440:duration=${seconds}`, ["-ac", "1", "-b:a", "32k", "-f", "mp3"]);
}

/** A PNG of one colour, for pictures a screenshot should show. */
export function solidPng(width: number, height: number, color: string): Buffer {
  return generated(`color=c=${color}:s=${width}x${height}`, ["-frames:v", "1", "-c:v", "png", "-f", "image2"]);
}
