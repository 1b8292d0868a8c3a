#!/usr/bin/env python3
"""How the client's feature folders depend on each other.

    scripts/ui_includes.py                 folder pairs of src/ui that include each other
    scripts/ui_includes.py --edges         the same, with every direct arrow (from -> to: files)
    scripts/ui_includes.py --rebuild DIR HEADER...
                                           objects of the build in DIR (ninja) that
                                           depend on each HEADER, i.e. rebuild when it
                                           changes (DIR must have been built once)

A pair counts when either folder includes a header of the other, directly or
through other headers of src/ui. The core (ui/model) is a folder like the
others here, and is also counted apart.
"""
import itertools
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
UI = os.path.join(ROOT, "src", "ui")
INCLUDE = re.compile(r'^\s*#\s*include\s+"(ui/([a-z_]+)/[^"]+)"', re.M)


def folders():
    return sorted(d for d in os.listdir(UI) if os.path.isdir(os.path.join(UI, d)))


def ui_files():
    """Every file of src/ui (as ui/<folder>/...) with the ui headers it includes."""
    out = {}
    for dirpath, _, files in os.walk(UI):
        for name in files:
            if name.endswith((".h", ".cpp")):
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8") as f:
                    out[os.path.relpath(path, os.path.dirname(UI))] = [h for h, _ in INCLUDE.findall(f.read())]
    return out


def edges(transitive):
    """(from folder, to folder) -> the files of `from` whose includes reach `to`
    (directly, or through other headers of src/ui with `transitive`)."""
    graph = ui_files()
    reach = {}

    def reached(f, seen):
        if f in reach:
            return reach[f]
        out = set()
        for h in graph.get(f, []):
            out.add(h)
            if transitive and h not in seen:
                out |= reached(h, seen | {h})
        reach[f] = out
        return out

    out = {}
    for f in graph:
        folder = f.split("/")[1]
        for h in reached(f, {f}):
            target = h.split("/")[1]
            if target != folder:
                out.setdefault((folder, target), set()).add("src/" + f)
    return out


def report_pairs(show_edges):
    fs = folders()
    print(f"src/ui folders: {len(fs)}")
    for transitive in (False, True):
        e = edges(transitive)
        pairs = [p for p in itertools.combinations(fs, 2) if p in e or (p[1], p[0]) in e]
        feature_pairs = [p for p in pairs if "model" not in p]
        how = "through any header" if transitive else "directly"
        print(f"folder pairs that include each other {how}: {len(pairs)} of {len(fs) * (len(fs) - 1) // 2}"
              f" (without the core: {len(feature_pairs)} of {(len(fs) - 1) * (len(fs) - 2) // 2})")
    e = edges(False)
    if show_edges:
        for (a, b), files in sorted(e.items()):
            print(f"  {a} -> {b}: {', '.join(sorted(files))}")


def report_rebuild(build, headers):
    deps = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True, check=True).stdout
    objects = {}
    current = None
    for line in deps.splitlines():
        if line and not line.startswith(" "):
            current = line.split(":")[0]
            objects[current] = set()
        elif current and line.strip():
            objects[current].add(os.path.normpath(os.path.abspath(os.path.join(build, line.strip()))))
    for header in headers:
        path = os.path.normpath(os.path.abspath(header))
        hits = [o for o, d in objects.items() if path in d]
        tests = [o for o in hits if o.startswith(("tests/", "bench/", "fuzz/", "examples/"))]
        print(f"{header}: {len(hits)} objects rebuild ({len(hits) - len(tests)} of the program, {len(tests)} of tests)")


def main(argv):
    if len(argv) >= 3 and argv[0] == "--rebuild":
        report_rebuild(argv[1], argv[2:])
    else:
        report_pairs("--edges" in argv)


if __name__ == "__main__":
    main(sys.argv[1:])
