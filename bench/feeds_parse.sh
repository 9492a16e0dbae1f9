#!/usr/bin/env bash
# Feed parsing throughput beside gofeed (Go) and feedparser (Python), all on
# the same files in the same run: the packaged gofeed fixture corpus and three
# generated 500-item feeds (RSS 2.0 with ~2 kB of HTML per item, Atom, JSON
# Feed). Rates are over CPU time; the ratio column is ours / peer.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
corpus=/usr/share/gocode/src/github.com/mmcdole/gofeed/testdata
export KOLVEX_FEED_BENCH_DIR=${KOLVEX_FEED_BENCH_DIR:-$(mktemp -d)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/kolvex_bench" --benchmark_filter='FeedParse/' --benchmark_format=json >"$work/ours.json"

sets=("$corpus" "$KOLVEX_FEED_BENCH_DIR/rss500" "$KOLVEX_FEED_BENCH_DIR/atom500" "$KOLVEX_FEED_BENCH_DIR/json500")
(cd bench/peers && GO111MODULE=off GOPATH=/usr/share/gocode GOCACHE="$work/gocache" \
   go build -o "$work/gofeed_parse" gofeed_parse.go)
"$work/gofeed_parse" "${sets[@]}" >"$work/gofeed.txt"
/usr/bin/python3 bench/peers/feedparser_parse.py "${sets[@]}" >"$work/feedparser.txt"

/usr/bin/python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
ours = {}
for b in json.load(open(work + "/ours.json"))["benchmarks"]:
    ours[b["name"].split("/")[1]] = (b["bytes_per_second"], b["items_per_second"])
def peer(name):
    rows = {}
    for line in open("%s/%s.txt" % (work, name)):
        d, bps, ips = line.split()
        key = "corpus" if "gofeed" in d else d.rstrip("/").rsplit("/", 1)[1]
        rows[key] = (float(bps), float(ips))
    return rows
go, py = peer("gofeed"), peer("feedparser")
print("\nFeed parsing (CPU time)        MB/s   items/s |  gofeed MB/s  ratio | feedparser MB/s  ratio")
for key in ("corpus", "rss500", "atom500", "json500"):
    (b, i), (gb, gi), (pb, pi) = ours[key], go[key], py[key]
    print("%-24s %10.1f %9.0f | %12.1f %6.1fx | %15.2f %6.0fx" % (key, b / 1e6, i, gb / 1e6, b / gb, pb / 1e6, b / pb))
PY
