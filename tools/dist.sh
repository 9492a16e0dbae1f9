#!/usr/bin/env bash
# Builds the release package of the program from a build tree:
#   dist/kolvex_<version>_<platform>.tar.gz   bin/kolvex, VERSION, install.sh and its helper
# and, with --key, signs it and writes the update manifest:
#   dist/kolvex_<version>_<platform>.tar.gz.minisig
#   dist/latest.json
# Usage: tools/dist.sh [--build-dir build] [--out dist] [--key minisign.key]
#                      [--url-base https://host] [--notes text]
# The package URL in the manifest is <url-base>/v<version>/<file>; url-base
# defaults to the folder of the build's UPDATE_ENDPOINT.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=build out=dist key="" url_base="" notes=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --key) key=$2; shift 2 ;;
    --url-base) url_base=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    *) echo "dist: unknown argument $1" >&2; exit 2 ;;
  esac
done

[ -x "$build/kolvex" ] || { echo "dist: $build/kolvex is missing; build first (make build)" >&2; exit 1; }
version=$(cat "$build/VERSION")
platform="linux-$(uname -m)"
name="kolvex_${version}_${platform}.tar.gz"
if [ -z "$url_base" ]; then
  endpoint=$(sed -n 's/^UPDATE_ENDPOINT:STRING=//p' "$build/CMakeCache.txt")
  url_base=${endpoint%/*}
fi
case "$url_base" in
  https://*) ;;
  *) echo "dist: the package address must be https, not \"$url_base\"" >&2; exit 1 ;;
esac

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/bin" "$out"
install -m 0755 "$build/kolvex" "$stage/bin/kolvex"
identifier=$(sed -n 's/^APP_IDENTIFIER:STRING=//p' "$build/CMakeCache.txt")
sed "s|^identifier=.*|identifier=\${KOLVEX_APP_IDENTIFIER:-${identifier:-app.kolvex.reader}}|" "$here/install.sh" > "$stage/install.sh"
chmod 0755 "$stage/install.sh"
install -m 0755 "$here/desktop-entry.sh" "$stage/desktop-entry.sh"
printf '%s\n' "$version" > "$stage/VERSION"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 -C "$stage" -czf "$out/$name" .
echo "dist: wrote $out/$name"

if [ -z "$key" ]; then
  echo "dist: no --key given; the package is not signed and no manifest was written"
  exit 0
fi
rm -f "$out/$name.minisig"
minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig" -t "kolvex $version $platform"
python3 - "$out/latest.json" "$version" "$notes" "$platform" "$url_base/v$version/$name" \
  "$(base64 -w0 "$out/$name.minisig")" <<'PY'
import datetime, json, sys
path, version, notes, platform, url, signature = sys.argv[1:]
manifest = {
    "version": version,
    "notes": notes,
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {platform: {"url": url, "signature": signature}},
}
with open(path, "w") as f:
    json.dump(manifest, f, indent=2)
    f.write("\n")
PY
echo "dist: signed it and wrote $out/latest.json"
