#!/usr/bin/env bash
# The program maps no audio library when it starts: FFmpeg and SDL, with the
# dozens of libraries they bring, load when the player first needs them.
set -u
app=$1
listed=$(ldd "$app") || { echo "FAIL: ldd $app"; exit 1; }
audio=$(grep -E 'lib(avformat|avcodec|avutil|swresample|SDL2)' <<<"$listed")
if [ -n "$audio" ]; then
  echo "FAIL: linked at start:"; echo "$audio"; exit 1
fi
echo "ok: no audio library at start ($(wc -l <<<"$listed") libraries)"
