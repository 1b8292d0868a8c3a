#!/usr/bin/env python3
"""Fails on an include that breaks the package layers.

The README's package table lists the layers top down; a package may include
packages of its own layer and of the layers above it, never one below. A
package's `internal/` headers are its own: no other package includes them
(its tests may). A package's library links every package its sources
include (directly or through the libraries it links), so each include is
backed by the library that defines what it declares. Run from anywhere:
scripts/check_layers.py
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layers():
    """Package directory (as in the tree: base, tui, src/db ...) -> layer index."""
    out = {}
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    table = text[text.index("| layer | packages | role |"):]
    rows = [r for r in table.split("\n")[2:] if r.startswith("|")]
    for i, row in enumerate(rows):
        cells = row.split("|")
        for pkg in re.findall(r"`([^`]+)`", cells[2]):
            pkg = pkg.rstrip("/")
            if os.path.isdir(os.path.join(ROOT, pkg)):
                out[pkg] = i
        if not row.strip():
            break
    return out


LIBRARY = re.compile(r"\blp_library\(\s*(\w+)(.*?)\)", re.S)
LINKS = re.compile(r"\btarget_link_libraries\(\s*lp_(\w+)(.*?)\)", re.S)


def links(packages):
    """Package -> the lp_ libraries its CMake target links (directly)."""
    out = {}
    for pkg in packages:
        path = os.path.join(ROOT, pkg, "CMakeLists.txt")
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8") as f:
            text = re.sub(r"#.*", "", f.read())
        for name, args in LIBRARY.findall(text):
            deps = args.split("DEPS", 1)[1] if "DEPS" in args else ""
            out.setdefault(name, set()).update(re.findall(r"\blp_(\w+)", deps))
        for name, args in LINKS.findall(text):
            out.setdefault(name, set()).update(re.findall(r"\blp_(\w+)", args))
    return out


def linked_closure(lib, direct):
    seen, todo = set(), [lib]
    while todo:
        for dep in direct.get(todo.pop(), ()):
            if dep not in seen:
                seen.add(dep)
                todo.append(dep)
    return seen


def package_of_include(path, packages):
    """The package an include path names ("db/types.h" -> src/db), else None."""
    top = path.split("/")[0]
    for candidate in (top, "src/" + top):
        if candidate in packages:
            return candidate
    return None


def main():
    packages = layers()
    if not packages:
        print("check_layers: no package table found in README.md", file=sys.stderr)
        return 2
    direct = links(packages)
    faults = []
    for pkg, layer in sorted(packages.items()):
        lib = os.path.basename(pkg)
        linked = linked_closure(lib, direct) if lib in direct else None
        for dirpath, _, files in os.walk(os.path.join(ROOT, pkg)):
            rel_dir = os.path.relpath(dirpath, ROOT)
            # A nested package (base/net) is part of its parent; a listed
            # subdirectory is walked as its own package.
            if rel_dir != pkg and rel_dir in packages:
                continue
            for name in files:
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8") as f:
                    includes = INCLUDE.findall(f.read())
                for inc in includes:
                    target = package_of_include(inc, packages)
                    if target is None or target == pkg:
                        continue
                    rel = os.path.relpath(path, ROOT)
                    if packages[target] > layer:
                        faults.append(f"{rel}: includes {inc}: {target} is in a lower layer than {pkg}")
                    if "/internal/" in inc:
                        faults.append(f"{rel}: includes {inc}: another package's internal header")
                    want = os.path.basename(target)
                    if linked is not None and want in direct and want not in linked:
                        faults.append(f"{rel}: includes {inc}: lp_{lib} does not link lp_{want}")
    for fault in faults:
        print(fault)
    if faults:
        print(f"check_layers: {len(faults)} includes break the package layers (README's package table)")
        return 1
    print(f"check_layers: {len(packages)} packages, every include within its layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
