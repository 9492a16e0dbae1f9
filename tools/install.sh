#!/usr/bin/env bash
# First install of a release package for the current user. Run it from the
# unpacked package, or give the package file:
#   tools/install.sh kolvex_<version>_<platform>.tar.gz
#   ./install.sh            (inside the unpacked package)
# Layout (updates switch `current` and keep the version before):
#   ${XDG_DATA_HOME:-~/.local/share}/kolvex/versions/<version>/
#   ${XDG_DATA_HOME:-~/.local/share}/kolvex/current -> versions/<version>
#   ~/.local/bin/kolvex -> .../kolvex/current/bin/kolvex   (the stable launcher)
#   .../applications/<identifier>.desktop                   (handles kolvex: links)
set -euo pipefail
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
root="$data_home/kolvex"
bin_dir="$HOME/.local/bin"
identifier=${KOLVEX_APP_IDENTIFIER:-app.kolvex.reader}

here=$(cd "$(dirname "$0")" && pwd)
src=$here
if [ $# -gt 0 ]; then
  unpacked=$(mktemp -d)
  trap 'rm -rf "$unpacked"' EXIT
  tar -xzf "$1" -C "$unpacked" --no-same-owner
  src=$unpacked
fi
[ -x "$src/bin/kolvex" ] && [ -f "$src/VERSION" ] || { echo "install: no release package in $src" >&2; exit 1; }
version=$(cat "$src/VERSION")
case "$version" in ""|*/*|.*) echo "install: bad version \"$version\"" >&2; exit 1 ;; esac

mkdir -p "$root/versions" "$bin_dir"
# The program's updater holds the same lock while it installs, and removes
# staging directories only when it can take it.
exec 9>"$root/.update.lock"
flock 9
staging=$(mktemp -d "$root/versions/.staging-XXXXXX")
cp -a "$src/bin" "$src/VERSION" "$staging/"
chmod 0755 "$staging"
rm -rf "$root/versions/$version"
mv "$staging" "$root/versions/$version"
ln -sfn "versions/$version" "$root/current.new"
mv -T "$root/current.new" "$root/current"
ln -sfn "$root/current/bin/kolvex" "$bin_dir/kolvex"

"$here/desktop-entry.sh" "$bin_dir/kolvex" "$identifier"
echo "install: KOLVEX $version installed; start it with $bin_dir/kolvex"
