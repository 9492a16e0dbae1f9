#!/usr/bin/env bash
# The release package on a test key: built from the build tree, signed, its
# manifest written, checked by the real minisign tool, then installed for a
# throw-away user.
set -u
source_dir=$1 build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; fails=$((fails + 1)); fi; }

minisign -G -W -p "$tmp/test.pub" -s "$tmp/test.key" >/dev/null || exit 1
version=$(cat "$build/VERSION")
platform="linux-$(uname -m)"
pkg="$tmp/dist/kolvex_${version}_${platform}.tar.gz"

"$source_dir/tools/dist.sh" --build-dir "$build" --out "$tmp/dist" --key "$tmp/test.key" \
  --url-base https://downloads.test/releases --notes 'Notes "quoted"' >"$tmp/dist.log" 2>&1
check "dist succeeds" "[ -f '$pkg' ] && [ -f '$pkg.minisig' ] && [ -f '$tmp/dist/latest.json' ]" || cat "$tmp/dist.log"
check "package holds the program, its version and the installer" \
  "tar -tzf '$pkg' | sort | tr '\n' ' ' | grep -q '^./ ./VERSION ./bin/ ./bin/kolvex ./desktop-entry.sh ./install.sh $'"
check "minisign verifies the package" "minisign -V -q -p '$tmp/test.pub' -m '$pkg'"
check "trusted comment names version and platform" \
  "grep -qx 'trusted comment: kolvex $version $platform' '$pkg.minisig'"
check "manifest names the version, package address and signature" "python3 - '$tmp/dist/latest.json' '$pkg.minisig' <<'PY'
import base64, json, sys
m = json.load(open(sys.argv[1]))
entry = m['platforms']['$platform']
assert m['version'] == '$version', m
assert m['notes'] == 'Notes \"quoted\"', m
assert entry['url'] == 'https://downloads.test/releases/v$version/kolvex_${version}_$platform.tar.gz', entry
assert base64.b64decode(entry['signature']) == open(sys.argv[2], 'rb').read()
PY"
check "dist refuses a plain-http package address" \
  "! '$source_dir/tools/dist.sh' --build-dir '$build' --out '$tmp/x' --url-base http://downloads.test 2>/dev/null"

export HOME="$tmp/home"
unset XDG_DATA_HOME
"$source_dir/tools/install.sh" "$pkg" >"$tmp/install.log" 2>&1
rc=$?
check "install succeeds" "[ $rc -eq 0 ]" || cat "$tmp/install.log"
root="$HOME/.local/share/kolvex"
check "current names the installed version" "[ \"\$(readlink '$root/current')\" = 'versions/$version' ]"
check "program is in the versioned folder" "[ -x '$root/versions/$version/bin/kolvex' ]"
check "launcher leads through current" \
  "[ \"\$(readlink '$HOME/.local/bin/kolvex')\" = '$root/current/bin/kolvex' ] && [ -x '$HOME/.local/bin/kolvex' ]"
desktop=$(ls "$HOME/.local/share/applications/"*.desktop 2>/dev/null | head -1)
check "desktop entry registers kolvex: links with the launcher" \
  "grep -qx 'MimeType=x-scheme-handler/kolvex;' '$desktop' && grep -qx 'Exec=\"$HOME/.local/bin/kolvex\" %u' '$desktop'"
check "desktop entry is valid" "desktop-file-validate '$desktop'"

echo "$fails failed"
[ "$fails" -eq 0 ]
