#!/usr/bin/python3
"""feedparser_parse.py DIR...: like gofeed_parse.go, with Python's feedparser."""
import glob
import os
import sys
import time

import feedparser


def inputs(root):
    out = []
    for p in sorted(glob.glob(root + "/**/*", recursive=True)):
        d = os.path.dirname(p)
        json_input = p.endswith(".json") and "_expected" not in p and (
            "gofeed" not in root or "/parser/json" in d or d.endswith("/parser/universal") or d.endswith("/translator/json"))
        if os.path.isfile(p) and (p.endswith(".xml") or json_input):
            with open(p, "rb") as f:
                out.append(f.read())
    return out


for root in sys.argv[1:]:
    docs = inputs(root)
    nbytes = items = 0
    start = time.process_time()
    while time.process_time() - start < 1.0:
        for d in docs:
            items += len(feedparser.parse(d).entries)
            nbytes += len(d)
    secs = time.process_time() - start
    print("%s %.0f %.0f" % (root, nbytes / secs, items / secs))
