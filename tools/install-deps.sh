#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Lists live in tools/deps/*.txt (one package per line, '#' comments). Idempotent:
# apt-get runs only when a listed package is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# One install at a time: parallel builds on one machine share dpkg's lock.
exec 9>"${TMPDIR:-/tmp}/kolvex-install-deps.lock"
flock 9
mapfile -t wanted < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$here"/deps/*.txt | tr -d '[:blank:]' | sort -u)
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
