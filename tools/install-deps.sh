#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Lists live in tools/deps/*.txt (one package per line, '#' comments); other
# lists given as arguments are installed instead (the benchmarks' peers).
# Idempotent: apt-get runs only when a listed package is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# One install at a time: parallel builds on one machine share dpkg's lock.
exec 9>"${TMPDIR:-/tmp}/kolvex-install-deps.lock"
flock 9
lists=("$@")
[ ${#lists[@]} -gt 0 ] || lists=("$here"/deps/*.txt)
mapfile -t wanted < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "${lists[@]}" | tr -d '[:blank:]' | sort -u)
# One query for all: a package dpkg does not know is left out of its answer.
mapfile -t installed < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null |
  awk '$2 == "install" && $3 == "ok" && $4 == "installed" { print $1 }' | sort -u)
mapfile -t missing < <(comm -23 <(printf '%s\n' "${wanted[@]}") <(printf '%s\n' "${installed[@]}"))
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
