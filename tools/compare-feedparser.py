#!/usr/bin/python3
"""Compares the feed parser with Python's feedparser on the packaged gofeed
fixtures, field by field (title, link, date, audio enclosure), and prints a
Markdown report of every disagreement.

    tools/compare-feedparser.py build/tools/kolvex_feeddump > report.md
"""
import calendar
import collections
import glob
import json
import os
import subprocess
import sys
import time

import feedparser

CORPUS = "/usr/share/gocode/src/github.com/mmcdole/gofeed/testdata"
AUDIO = ("audio/mpeg", "audio/mp3", "audio/x-m4a", "audio/aac", "audio/mp4", "audio/ogg", "audio/wav", "audio/x-wav")


def inputs():
    files = []
    for path in glob.glob(CORPUS + "/**/*", recursive=True):
        d = os.path.dirname(path)
        if path.endswith(".xml"):
            files.append(path)
        elif path.endswith(".json") and "_expected" not in path and (
                "/parser/json" in d or d.endswith("/parser/universal") or d.endswith("/translator/json")):
            files.append(path)
    return sorted(files)


def theirs(path):
    with open(path, "rb") as f:
        d = feedparser.parse(f.read())
    entries = []
    for e in d.entries:
        t = e.get("published_parsed") or e.get("updated_parsed")
        date = None
        if t:
            date = time.strftime("%Y-%m-%dT%H:%M:%S+00:00", time.gmtime(calendar.timegm(t)))
        enclosure = None
        for link in e.get("links", []):
            if link.get("rel") == "enclosure" and link.get("type", "").lower().startswith(AUDIO):
                enclosure = link.get("href")
                break
        entries.append({"title": e.get("title"), "link": e.get("link"), "date": date, "enclosure": enclosure})
    return {"ok": not (d.bozo and not d.entries and not d.feed), "entries": entries,
            "bozo": str(d.get("bozo_exception", "")) if d.bozo else ""}


def ours(tool, files):
    out = {}
    for i in range(0, len(files), 200):
        chunk = files[i:i + 200]
        text = subprocess.run([tool] + chunk, check=True, capture_output=True, text=True).stdout
        for line in text.splitlines():
            r = json.loads(line)
            out[r["file"]] = r
    return out


def main():
    tool = sys.argv[1]
    files = inputs()
    mine = ours(tool, files)
    by_kind = collections.defaultdict(list)
    compared = 0
    for path in files:
        a, b = mine[path], theirs(path)
        name = os.path.relpath(path, CORPUS)
        if not a["ok"]:
            by_kind["rejected by us"].append((name, a["error"], "feedparser: %d entries%s" % (
                len(b["entries"]), ", bozo: " + b["bozo"] if b["bozo"] else "")))
            continue
        ea, eb = a["entries"], b["entries"]
        if len(ea) != len(eb):
            by_kind["entry count"].append((name, len(ea), len(eb)))
        for x, y in zip(ea, eb):
            compared += 1
            for field in ("title", "link", "date", "enclosure"):
                if (x[field] or None) != (y[field] or None):
                    by_kind[field].append((name, x[field], y[field]))
    print("# Feed parser versus feedparser %s on the gofeed fixtures\n" % feedparser.__version__)
    print("%d files, %d entries compared pairwise.\n" % (len(files), compared))
    for kind in ("rejected by us", "entry count", "title", "link", "date", "enclosure"):
        rows = by_kind.get(kind, [])
        print("## %s: %d\n" % (kind, len(rows)))
        if rows:
            print("| file | ours | feedparser |\n|---|---|---|")
            for name, x, y in rows:
                cell = lambda v: str(v).replace("|", "\\|").replace("\n", " ")[:120]
                print("| %s | %s | %s |" % (name, cell(x), cell(y)))
            print()


if __name__ == "__main__":
    main()
