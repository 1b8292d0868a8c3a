#!/usr/bin/env python3
"""Fails on two names our code declares that differ only in case.

A reader who meets `ParseUrl` and `parseURL`, or a type `FD` beside a member
`Fd`, cannot tell by the name which one a line calls. This check reads the
declarations of every package (functions, methods, types, aliases, enum
constants, namespace-scope variables and constants, data members; not local
variables, not calls) and reports each pair of names that differ only in
case where a reader can meet both:
  - within one package (a directory with its own library: src/db, tui, ...;
    the tests of a package, bench/ and fuzz/ count as packages of their own),
  - or between a package and the public headers of a package it includes.
Data members are not compared (`Clipboard clipboard;` is how the member
style reads), and a method, which is met through its object, is compared
with free functions and its own class's methods only. Names a library's contract fixes (begin, end, size, what, SetUp,
the overrides of a base's methods, anything inside namespace std or fmt)
are skipped.

It also reports enum constants that are not written kCamelCase. Until the
client's plain enums are converted, those in plain enums are warnings
(--enums=error makes them faults, --enums=off hides them); those in
`enum class` are faults unless --scoped-enums=warn.

scripts/check_names.allow lists pairs that are known and left for later,
one per line as "name1 name2" (any order, # comments); they are reported as
warnings. Run from anywhere:
  scripts/check_names.py [--root DIR] [--enums=warn|error|off]
                         [--scoped-enums=warn|error|off] [--list]
--list prints every twin found, allowed ones included, and exits 0.
"""
import argparse
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOP_DIRS = ("base", "tui", "quill", "larkkit", "larklex", "src", "tests", "bench", "fuzz", "examples")
SOURCE = (".h", ".hpp", ".cpp", ".cc")

KEYWORDS = set("""
alignas alignof and asm auto bool break case catch char char8_t char16_t char32_t class co_await co_return
co_yield concept const consteval constexpr constinit const_cast continue decltype default delete do double
dynamic_cast else enum explicit export extern false float for friend goto if inline int long mutable
namespace new noexcept not nullptr operator or private protected public register reinterpret_cast requires
return short signed sizeof static static_assert static_cast struct switch template this thread_local throw
true try typedef typeid typename union unsigned using virtual void volatile wchar_t while final override
""".split())
# Names fixed by the standard library's, fmt's or GoogleTest's contracts.
CONTRACT = set("""
begin end cbegin cend rbegin rend size empty data swap what get hash parse format main
SetUp TearDown SetUpTestSuite TearDownTestSuite TestBody PrintTo
""".split())
FOREIGN_NAMESPACES = {"std", "fmt", "testing", "nlohmann", "toml", "date"}
KCAMEL = re.compile(r"^k[A-Z0-9][A-Za-z0-9]*$")

TOKEN = re.compile(r"""
    (?P<id>[A-Za-z_]\w*)
  | (?P<num>\.?\d(?:[\w.']|[eEpP][+-])*)
  | (?P<op>::|->|\[\[|\]\]|[{}()\[\];,<>=:~*&.?+\-!/%^|#])
""", re.X)


def strip(text):
    """The text without comments, preprocessor lines and literals' contents.

    Newlines are kept so that positions map back to line numbers.
    """
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if line_start and c == "#":
            # A directive, with its continuation lines.
            j = i
            while j < n:
                k = text.find("\n", j)
                if k < 0:
                    k = n
                if k > 0 and text[k - 1] == "\\":
                    j = k + 1
                    continue
                break
            out.append("\n" * text.count("\n", i, k))
            i = k
            continue
        line_start = False
        if text.startswith("//", i):
            k = text.find("\n", i)
            i = n if k < 0 else k
            continue
        if text.startswith("/*", i):
            k = text.find("*/", i + 2)
            k = n if k < 0 else k + 2
            out.append("\n" * text.count("\n", i, k))
            i = k
            continue
        m = re.match(r'(?:u8|u|U|L)?R"([^(\s]*)\(', text[i:i + 40])
        if m and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            end = text.find(")" + m.group(1) + '"', i + m.end())
            end = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
            continue
        if c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():
                i += 1  # a digit separator
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
            continue
        if c == "\n":
            line_start = True
        out.append(c)
        i += 1
    return "".join(out)


def tokens(text):
    line = 1
    pos = 0
    for m in TOKEN.finditer(text):
        line += text.count("\n", pos, m.start())
        pos = m.start()
        kind = m.lastgroup
        yield kind, m.group(), line


class Decl:
    __slots__ = ("name", "kind", "path", "line", "public", "scope", "owner")

    def __init__(self, name, kind, path, line, public, scope, owner=""):
        self.name, self.kind, self.path, self.line = name, kind, path, line
        self.public, self.scope, self.owner = public, scope, owner


def balanced(toks, i, open_, close):
    """Index just past the group that opens at toks[i]."""
    depth = 0
    while i < len(toks):
        t = toks[i][1]
        if t == open_:
            depth += 1
        elif t == close:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def skip_template_args(toks, i):
    """Index past a template argument list starting at toks[i] == '<'."""
    depth = 0
    while i < len(toks):
        t = toks[i][1]
        if t in "([{":
            i = balanced(toks, i, t, {"(": ")", "[": "]", "{": "}"}[t])
            continue
        if t == "<":
            depth += 1
        elif t == ">":
            depth -= 1
            if depth == 0:
                return i + 1
        elif t == ";":
            return i
        i += 1
    return i


def declared_name(decl):
    """(name, kind, qualifier) of one namespace- or class-scope declaration, else None.

    decl: its tokens up to (not including) the ';' or the body's '{'.
    kind: "function", "variable", "type" (aliases) or None.
    """
    toks = [t for t in decl]
    if not toks:
        return None
    words = [t[1] for t in toks]
    if words[0] in ("using",):
        if len(words) > 2 and words[2] == "=" and toks[1][0] == "id":
            return words[1], "type", ""
        return None
    if words[0] in ("friend", "static_assert", "namespace", "public", "private", "protected", "extern"):
        if words[0] != "extern":
            return None
    if words[0] in ("class", "struct", "union", "enum") and "(" not in words and "=" not in words:
        ids = [t[1] for t in toks if t[0] == "id" and t[1] not in KEYWORDS]
        return (ids[0], "type", "") if len(ids) == 1 else None  # a forward declaration
    if words[0] == "typedef":
        ids = [t[1] for t in toks if t[0] == "id" and t[1] not in KEYWORDS]
        return (ids[-1], "type", "") if ids else None
    # Walk the declarator: the name is the identifier before the first
    # top-level '(' (a function) or before '=', '{' init, '[' or the end.
    i = 0
    before = []  # identifiers and qualifiers seen so far
    while i < len(toks):
        kind, t, _ = toks[i]
        if t == "template" and i + 1 < len(toks) and toks[i + 1][1] == "<":
            i = skip_template_args(toks, i + 1)
            continue
        if t == "[[":
            while i < len(toks) and toks[i][1] != "]]":
                i += 1
            i += 1
            continue
        if t in ("decltype", "alignas", "noexcept", "__attribute__", "sizeof", "requires", "explicit") and \
                i + 1 < len(toks) and toks[i + 1][1] == "(":
            i = balanced(toks, i + 1, "(", ")")
            before.append(("kw", t))
            continue
        if t == "operator":
            return None
        if t == "<":
            i = skip_template_args(toks, i)
            continue
        if t == "(":
            if not before:
                return None
            k, name = before[-1]
            if k != "id" or name in KEYWORDS or name.startswith("__"):
                return None
            types = [b for b in before[:-1] if b[0] in ("id", "kw")]
            qual = ""
            if len(before) >= 3 and before[-2] == ("op", "::") and before[-3][0] == "id":
                qual = before[-3][1]
            if not types:
                return None  # a macro's use, a constructor or a call
            if qual and qual == name:
                return None  # an out-of-line constructor
            if before[-2:-1] == [("op", "~")]:
                return None
            return name, "function", qual
        if t in ("=", "{", "[", ":") or i == len(toks) - 1:
            if i == len(toks) - 1 and t not in ("=", "{", "[", ":"):
                before.append((kind, t))
            ids = [b for b in before if b[0] in ("id", "kw")]
            if len(ids) < 2:
                return None
            k, name = before[-1]
            if k != "id" or name in KEYWORDS:
                return None
            return name, "variable", ""
        if t == ",":
            # `int a, b;`: the first declarator names the list.
            ids = [b for b in before if b[0] in ("id", "kw")]
            if len(ids) >= 2 and before[-1][0] == "id":
                return before[-1][1], "variable", ""
            return None
        before.append(("id" if kind == "id" and t not in KEYWORDS else ("kw" if kind == "id" else "op"), t))
        i += 1
    return None


def scan(path, rel, public):
    """The declarations of one file, and the plain and scoped enums' constants."""
    with open(path, encoding="utf-8", errors="replace") as f:
        toks = list(tokens(strip(f.read())))
    out = []
    # Scope stack entries: (kind, name) with kind namespace | class | enum.
    stack = []
    decl = []
    i = 0

    def scope_name():
        return "::".join(n for k, n in stack if n)

    def foreign():
        return any(k == "namespace" and n.split("::")[0] in FOREIGN_NAMESPACES for k, n in stack) or \
            any(k == "class" and n.split("::")[0] in FOREIGN_NAMESPACES for k, n in stack)

    def add(name, kind, line, qual=""):
        if foreign() or name in CONTRACT and kind == "function":
            return
        # The class a method belongs to (Client::Connect names it; a
        # lower-case qualifier is a namespace).
        owner = qual if qual[:1].isupper() else (stack[-1][1] if stack and stack[-1][0] == "class" else "")
        out.append(Decl(name, kind, rel, line, public, scope_name() + ("::" + qual if qual else ""), owner))

    def finish(decl, line, is_class_scope):
        words = [t[1] for t in decl]
        if "override" in words or "final" in words and "(" in words:
            return
        got = declared_name(decl)
        if not got:
            return
        name, kind, qual = got
        if qual in FOREIGN_NAMESPACES:
            return
        if kind == "variable" and is_class_scope:
            kind = "constant" if ("static" in words or "constexpr" in words) else "member"
        add(name, kind, decl[0][2] if decl else line, qual)

    while i < len(toks):
        kind, t, line = toks[i]
        in_class = bool(stack) and stack[-1][0] == "class"
        if t == ";":
            finish(decl, line, in_class)
            decl = []
            i += 1
            continue
        if t == "}":
            if stack:
                stack.pop()
            decl = []
            i += 1
            continue
        if t in ("public", "private", "protected") and i + 1 < len(toks) and toks[i + 1][1] == ":":
            i += 2
            continue
        if t in ("(", "["):
            j = balanced(toks, i, t, ")" if t == "(" else "]")
            decl.extend(toks[i:j])
            i = j
            continue
        if t == "template" and i + 1 < len(toks) and toks[i + 1][1] == "<":
            i = skip_template_args(toks, i + 1)
            continue
        if t == "{":
            words = [d[1] for d in decl]
            prev = words[-1] if words else ""
            top_eq = "=" in words
            if "namespace" in words and "(" not in words:
                k = words.index("namespace")
                stack.append(("namespace", "".join(words[k + 1:])))
                decl = []
                i += 1
                continue
            if words[:1] == ["extern"] and len(words) <= 2:
                stack.append(("namespace", ""))  # extern "C" { ... }
                decl = []
                i += 1
                continue
            if "enum" in words and "(" not in words and not top_eq:
                k = words.index("enum")
                scoped = k + 1 < len(words) and words[k + 1] in ("class", "struct")
                ids = [w for w in words[k + 1:] if re.match(r"[A-Za-z_]\w*$", w) and w not in KEYWORDS]
                ename = ids[0] if ids else ""
                if ename:
                    add(ename, "type", decl[0][2])
                j = balanced(toks, i, "{", "}")
                body = toks[i + 1:j - 1]
                item, depth = [], 0
                for bt in body + [("op", ",", 0)]:
                    if bt[1] in "([{<":
                        depth += 1
                    elif bt[1] in ")]}>":
                        depth -= 1
                    if bt[1] == "," and depth == 0:
                        if item and item[0][0] == "id":
                            const = item[0][1]
                            out.append(Decl(const, "scoped-enum" if scoped else "enum", rel, item[0][2], public,
                                            scope_name() + ("::" + ename if scoped or not ename else "")))
                            if not scoped and not foreign():
                                add(const, "constant", item[0][2])
                        item = []
                    else:
                        item.append(bt)
                i = j
                continue
            cls = next((k for k, w in enumerate(words) if w in ("class", "struct", "union")), None)
            if cls is not None and "(" not in words[:cls] and not top_eq and "(" not in words[cls:]:
                ids = []
                k = cls + 1
                while k < len(words) and words[k] not in (":", "final"):
                    if words[k] == "[[":
                        while k < len(words) and words[k] != "]]":
                            k += 1
                    elif words[k] == "<":
                        break
                    elif re.match(r"[A-Za-z_]\w*$", words[k]) and words[k] not in KEYWORDS:
                        ids.append(words[k])
                    elif words[k] == "::":
                        ids.append("::")
                    k += 1
                name = "".join(ids)
                if name and "::" not in name and words[cls + 1:cls + 2] != ["<"]:
                    add(name, "type", decl[cls][2])
                stack.append(("class", name))
                decl = []
                i += 1
                continue
            # A constructor's member initialisers: a_{x} after ') :'.
            if prev and re.match(r"\w+$", prev) and ":" in words and ")" in words and not top_eq and \
                    words.index(")") < len(words) - 1 - words[::-1].index(":") and \
                    prev not in ("const", "noexcept", "override", "final", "mutable") and \
                    not (len(words) >= 2 and words[-2] == "->"):
                j = balanced(toks, i, "{", "}")
                decl.extend(toks[i:j])
                i = j
                continue
            # A variable's braced initialiser or a function's body.
            j = balanced(toks, i, "{", "}")
            if top_eq or "(" not in words:
                if decl:
                    decl.extend(toks[i:j])
                    i = j
                    continue
                i = j  # a block of its own
                continue
            finish(decl, line, in_class)
            decl = []
            i = j
            if i < len(toks) and toks[i][1] == ";":
                i += 1
            continue
        decl.append(toks[i])
        i += 1
    return out


TEST_DIRS = ("tests", "bench", "fuzz", "examples")


def package_of(rel):
    parts = rel.split("/")
    if parts[0] == "src" and len(parts) > 2:
        return parts[0] + "/" + parts[1]
    return parts[0]


def unit_of(rel):
    """Where a name can meet the others: its package, or the file itself for a
    test, benchmark or example (each of those files keeps its helpers to itself)."""
    return rel if rel.split("/")[0] in TEST_DIRS else package_of(rel)


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def collect(root):
    """Every declaration, and each unit's included headers (tree-relative paths)."""
    decls = []
    includes = {}
    headers = {}  # include spelling -> relative path
    files = []
    for top in TOP_DIRS:
        base = os.path.join(root, top)
        for dp, dn, fn in os.walk(base):
            dn[:] = sorted(d for d in dn if not d.startswith("build"))
            for f in sorted(fn):
                if f.endswith(SOURCE):
                    files.append(os.path.relpath(os.path.join(dp, f), root))
    for rel in files:
        parts = rel.split("/")
        if rel.endswith((".h", ".hpp")):
            headers[rel] = rel
            if parts[0] == "src":
                headers["/".join(parts[1:])] = rel
    for rel in files:
        # A package's headers outside internal/ are what other packages see.
        public = rel.endswith((".h", ".hpp")) and "/internal/" not in rel and rel.split("/")[0] not in TEST_DIRS
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        here = os.path.dirname(rel)
        for inc in INCLUDE.findall(text):
            target = headers.get(inc) or headers.get(os.path.normpath(os.path.join(here, inc)))
            if target:
                includes.setdefault(unit_of(rel), set()).add(target)
        decls.extend(scan(os.path.join(root, rel), rel, public))
    return decls, includes


def twins(decls, includes):
    """Pairs of declarations whose names differ only in case and can be met together."""
    by_unit, by_header = {}, {}
    for d in decls:
        if d.kind in ("enum", "scoped-enum"):
            continue
        by_unit.setdefault(unit_of(d.path), []).append(d)
        if d.path.endswith((".h", ".hpp")):
            by_header.setdefault(d.path, []).append(d)
    found = {}

    def consider(a, b, where):
        if a.name == b.name or a.name.lower() != b.name.lower():
            return
        if "member" in (a.kind, b.kind):
            return
        # A method is met through its object: it is confused with a free
        # function or with another method of its own class, not with a type
        # or another class's method.
        if a.owner or b.owner:
            if a.owner and b.owner and a.owner != b.owner:
                return
            if a.kind != "function" or b.kind != "function":
                return
        key = tuple(sorted((a.name, b.name)))
        found.setdefault(key, (a, b, where))

    for unit, own in sorted(by_unit.items()):
        index = {}
        for d in own:
            index.setdefault(d.name.lower(), []).append(d)
        test_unit = unit.split("/")[0] in TEST_DIRS
        for h in sorted(includes.get(unit, ())):
            if unit_of(h) == unit:
                continue
            for d in by_header.get(h, []):
                if d.public or test_unit:
                    for o in index.get(d.name.lower(), []):
                        consider(o, d, unit)
        for group in index.values():
            for x in range(len(group)):
                for y in range(x + 1, len(group)):
                    consider(group[x], group[y], unit)
    return found


def read_allowed(root):
    path = os.path.join(root, "scripts", "check_names.allow")
    allowed = set()
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                words = line.split("#", 1)[0].split()
                if len(words) >= 2:
                    allowed.add(tuple(sorted(words[:2])))
    return allowed


def main(argv):
    ap = argparse.ArgumentParser(description="Names that differ only in case, and enum constants' style.")
    ap.add_argument("--root", default=ROOT)
    ap.add_argument("--enums", choices=("warn", "error", "off"), default="warn")
    ap.add_argument("--scoped-enums", choices=("warn", "error", "off"), default="warn")
    ap.add_argument("--list", action="store_true")
    args = ap.parse_args(argv)
    decls, includes = collect(args.root)
    allowed = read_allowed(args.root)
    faults, warnings = [], []

    found = twins(decls, includes)
    for key in sorted(found, key=lambda k: (k[0].lower(), k)):
        a, b, where = found[key]
        text = f"{a.name} ({a.kind}, {a.path}:{a.line}) / {b.name} ({b.kind}, {b.path}:{b.line}), met in {where}"
        if args.list:
            print(text + ("  [allowed]" if key in allowed else ""))
        elif key in allowed:
            warnings.append("twin left for later: " + text)
        else:
            faults.append("names differ only in case: " + text)
    if args.list:
        print(f"check_names: {len(found)} pairs")
        return 0
    for key in sorted(allowed - set(found)):
        warnings.append(f"no longer found, remove it from check_names.allow: {key[0]} {key[1]}")

    for d in decls:
        if d.kind not in ("enum", "scoped-enum") or KCAMEL.match(d.name):
            continue
        mode = args.enums if d.kind == "enum" else args.scoped_enums
        if mode == "off":
            continue
        what = "plain enum" if d.kind == "enum" else "enum class"
        text = f"{d.path}:{d.line}: {what} constant {d.scope}::{d.name} is not kCamelCase"
        (faults if mode == "error" else warnings).append(text)

    enum_warnings = sum(1 for w in warnings if " constant " in w)
    for w in warnings:
        if " constant " not in w:
            print("warning: " + w)
    if enum_warnings:
        print(f"warning: {enum_warnings} enum constants are not kCamelCase (--enums=error to list them as faults)")
    for f in faults:
        print(f)
    if faults:
        print(f"check_names: {len(faults)} faults among {len(decls)} declarations")
        return 1
    print(f"check_names: {len(decls)} declarations, no names that differ only in case")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
