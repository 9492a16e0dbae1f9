"""Proportional set size of a process and all its descendants, from
/proc/PID/smaps_rollup and /proc/PID/smaps.

  memory_probe.py PID             prints the totals in KiB: PSS, then the
                                  private dirty part (what the tree wrote;
                                  unlike PSS, other programs mapping the same
                                  libraries do not lower it)
  memory_probe.py --detail PID    one line per process, then the largest
                                  kinds of mapping of each
  memory_probe.py --json PID      the breakdown by process role (the program
                                  itself, its web and network processes) and
                                  kind of memory, as JSON, for --compare
  memory_probe.py --compare OURS PEER [OURS_LOG PEER_LOG]
                                  the two breakdowns side by side by role, and
                                  the largest differences by role and kind;
                                  with the logs of runs under JSC_logGC, also
                                  the JavaScript heap after the last collection
"""
import json
import os
import re
import sys
from collections import defaultdict

MIB = 1024.0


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


def role(pid, root):
    if pid == root:
        return "program"
    comm = name(pid)
    if comm.startswith("WebKitWebProces"):
        return "web"
    if comm.startswith("WebKitNetworkPr"):
        return "network"
    return "other " + comm


def kind(path):
    """The mapping's file, library or pseudo-file, as --detail lists it."""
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
    return "file " + re.sub(r"\s*\(deleted\)$", "", base)


LIBRARY_GROUPS = [
    ("WebKit and JavaScriptCore", r"^lib(webkit2gtk|javascriptcoregtk|webkitgtk)"),
    ("GL driver (Mesa, LLVM)", r"^(lib(LLVM|GL|EGL|gbm|glapi|drm|sensors|xcb-(dri|glx|present|sync))|.*_dri$)"),
    ("ICU", r"^libicu"),
    ("GStreamer and codecs", r"^lib(gst|av|sw|orc|opus|vpx|dav1d|aom|x26|mpg123|vorbis|ogg|flite|SDL)"),
    ("GTK, GLib, Pango, Cairo", r"^lib(gtk|gdk|glib|gio|gobject|gmodule|pango|cairo|harfbuzz|fontconfig|freetype|pixman|atk|at-spi|epoxy|rsvg|soup|xml2)"),
    ("C and C++ runtime", r"^(libc|libstdc\+\+|libm|libgcc_s|ld-linux.*)$"),
]


def category(path, perms, start, size_kib):
    """A coarser kind for the comparison: which part of the system the memory
    serves. Anonymous memory is told apart by shape: glibc's extra malloc
    arenas are 64 MiB-aligned, JavaScriptCore's JIT code is writable and
    executable, and its heap reservations span gigabytes."""
    if not path:
        if "x" in perms:
            return "anonymous: JIT code"
        if size_kib >= 1024 * 1024:
            return "anonymous: JS and bmalloc reservations"
        if start % (64 << 20) == 0 and size_kib <= 64 * 1024:
            return "anonymous: malloc arenas"
        return "anonymous: other (bmalloc/libpas pages, stacks)"
    if path == "[heap]":
        return "malloc heap (brk)"
    if path.startswith("[stack"):
        return "stacks"
    if path.startswith("["):
        return "kernel " + path
    if path.startswith("/memfd:") or path.startswith("/dev/shm") or "SYSV" in path:
        return "shared memory (window buffers)"
    if path.startswith("/dev/dri"):
        return "GPU buffers"
    if "/fonts/" in path or re.search(r"\.(ttf|otf|pfb|woff2?)$", path):
        return "font files"
    base = os.path.basename(path)
    if ".so" in base:
        lib = re.sub(r"\.so.*", "", base)
        for group, pattern in LIBRARY_GROUPS:
            if re.match(pattern, lib):
                return "libraries: " + group
        return "libraries: other"
    if re.search(r"(WebKit\w*Process|/kolvex[^/]*|/liferea)$", path):
        return "executable"
    return "data files (locale, caches, databases)"


def mappings(pid):
    """(path, perms, start, size in KiB, fields) for every mapping of pid."""
    out, current = [], None
    try:
        with open("/proc/%d/smaps" % pid) as f:
            for line in f:
                head = line.split(None, 5)
                if re.match(r"^[0-9a-f]+-[0-9a-f]+$", head[0]):
                    lo, hi = (int(x, 16) for x in head[0].split("-"))
                    path = head[5].strip() if len(head) > 5 else ""
                    current = (path, head[1], lo, (hi - lo) // 1024, defaultdict(int))
                    out.append(current)
                elif current is not None and len(head) == 3 and head[2].strip() == "kB":
                    current[4][head[0].rstrip(":")] = int(head[1])
    except OSError:
        pass
    return out


def breakdown(root):
    """{role: {"pss", "private_dirty", "processes", "kinds": {category:
    [pss, private dirty]}}} over the tree of root."""
    roles = {}
    for pid in tree(root):
        r = rollup(pid)
        if r["Pss"] == 0:
            continue
        entry = roles.setdefault(role(pid, root), {"pss": 0, "private_dirty": 0, "processes": 0, "kinds": {}})
        entry["pss"] += r["Pss"]
        entry["private_dirty"] += r["Private_Dirty"]
        entry["processes"] += 1
        for path, perms, start, size, fields in mappings(pid):
            k = entry["kinds"].setdefault(category(path, perms, start, size), [0, 0])
            k[0] += fields["Pss"]
            k[1] += fields["Private_Dirty"]
    return roles


def js_heap_after_gc(log_path):
    """KiB of live JavaScript heap after the last collection of each web
    process that logged with JSC_logGC, summed; None without such lines."""
    last = {}
    try:
        with open(log_path, errors="replace") as f:
            for line in f:
                for heap, size in re.findall(r"\[GC<(0x[0-9a-f]+)>: START .*?=> (\d+)kb", line):
                    last[heap] = int(size)
    except OSError:
        return None
    return sum(last.values()) if last else None


def compare(ours, peer, logs):
    def mib(kib):
        return kib / MIB

    print("  %-48s %9s %9s %9s   %s" % ("by process (PSS / private dirty, MiB)", "kolvex", "Liferea", "diff", "private dirty kolvex / Liferea"))
    for r in sorted(set(ours) | set(peer), key=lambda r: -max(ours.get(r, {}).get("pss", 0), peer.get(r, {}).get("pss", 0))):
        a, b = ours.get(r, {}), peer.get(r, {})
        print("  %-48s %9.1f %9.1f %+9.1f   %.1f / %.1f" % (
            r, mib(a.get("pss", 0)), mib(b.get("pss", 0)), mib(a.get("pss", 0) - b.get("pss", 0)),
            mib(a.get("private_dirty", 0)), mib(b.get("private_dirty", 0))))
    rows = []
    for r in set(ours) | set(peer):
        ka, kb = ours.get(r, {}).get("kinds", {}), peer.get(r, {}).get("kinds", {})
        for k in set(ka) | set(kb):
            pa, da = ka.get(k, [0, 0])
            pb, db = kb.get(k, [0, 0])
            rows.append((r, k, pa, pb, da, db))
    rows.sort(key=lambda x: -abs(x[2] - x[3]))
    print("  largest differences by process and kind (PSS MiB kolvex, Liferea, diff; private dirty kolvex / Liferea):")
    for r, k, pa, pb, da, db in rows[:14]:
        if abs(pa - pb) < 512:
            break
        print("    %-8s %-50s %7.1f %7.1f %+7.1f   %.1f / %.1f" % (r, k, mib(pa), mib(pb), mib(pa - pb), mib(da), mib(db)))
    if logs:
        heaps = [js_heap_after_gc(p) for p in logs]
        if any(h is not None for h in heaps):
            print("  JavaScript heap after the last collection (JSC's log): kolvex %s, Liferea %s" % tuple(
                "%.1f MiB" % mib(h) if h is not None else "no collection" for h in heaps))


def main():
    mode = sys.argv[1]
    if mode == "--compare":
        with open(sys.argv[2]) as f:
            ours = json.load(f)
        with open(sys.argv[3]) as f:
            peer = json.load(f)
        compare(ours, peer, sys.argv[4:6])
        return
    root = int(sys.argv[-1])
    pids = tree(root)
    if mode == "--json":
        json.dump(breakdown(root), sys.stdout)
        return
    if mode != "--detail":
        print(sum(pss(p) for p in pids), sum(private_dirty(p) for p in pids))
        return
    for pid in sorted(pids, key=pss, reverse=True):
        total = pss(pid)
        if total < 1024:
            continue
        print("  %-22s %7.1f MiB" % (name(pid), total / MIB))
        sizes = defaultdict(int)
        for path, _perms, _start, _size, fields in mappings(pid):
            sizes[kind(path)] += fields["Pss"]
        top = sorted(sizes.items(), key=lambda kv: kv[1], reverse=True)[:8]
        print("    " + ", ".join("%s %.1f" % (k, v / MIB) for k, v in top if v >= 512))


if __name__ == "__main__":
    main()
