"""Proportional set size of a process and all its descendants, from
/proc/PID/smaps_rollup.

  memory_probe.py PID            prints the totals in KiB: PSS, then the
                                 private dirty part (what the tree wrote;
                                 unlike PSS, other programs mapping the same
                                 libraries do not lower it)
  memory_probe.py --detail PID   one line per process, then the largest
                                 kinds of mapping of each (from smaps)
"""
import os
import re
import sys
from collections import defaultdict


def children():
    kids = defaultdict(list)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses: split after the last ')'.
        ppid = int(stat[stat.rindex(")") + 2 :].split()[1])
        kids[ppid].append(int(entry))
    return kids


def tree(root):
    kids, out, todo = children(), [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(kids.get(pid, []))
    return out


def rollup(pid):
    fields = defaultdict(int)
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3 and parts[2] == "kB":
                    fields[parts[0].rstrip(":")] = int(parts[1])
    except OSError:
        pass
    return fields


def pss(pid):
    return rollup(pid)["Pss"]


def private_dirty(pid):
    return rollup(pid)["Private_Dirty"]


def name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def kind(path):
    if not path:
        return "anonymous"
    if path.startswith("[") or path.startswith("/memfd:"):
        return re.sub(r"\s*\(deleted\)$", "", path)
    base = os.path.basename(path)
    if ".so" in base:
        return "lib " + re.sub(r"\.so.*", "", base)
    if "/fonts/" in path:
        return "font files"
    if path.startswith("/dev/"):
        return path
    return "file " + base


def mappings(pid):
    sizes, current = defaultdict(int), None
    try:
        with open("/proc/%d/smaps" % pid) as f:
            for line in f:
                head = line.split(None, 5)
                if re.match(r"^[0-9a-f]+-[0-9a-f]+$", head[0]):
                    current = kind(head[5].strip() if len(head) > 5 else "")
                elif head[0] == "Pss:" and current is not None:
                    sizes[current] += int(head[1])
    except OSError:
        pass
    return sizes


def main():
    detail = sys.argv[1] == "--detail"
    root = int(sys.argv[-1])
    pids = tree(root)
    if not detail:
        print(sum(pss(p) for p in pids), sum(private_dirty(p) for p in pids))
        return
    for pid in sorted(pids, key=pss, reverse=True):
        total = pss(pid)
        if total < 1024:
            continue
        print("  %-22s %7.1f MiB" % (name(pid), total / 1024))
        top = sorted(mappings(pid).items(), key=lambda kv: kv[1], reverse=True)[:8]
        print("    " + ", ".join("%s %.1f" % (k, v / 1024) for k, v in top if v >= 512))


if __name__ == "__main__":
    main()
