#!/usr/bin/env python3
"""Tests of scripts/check_names.py on small fixture trees. Run:
python3 scripts/check_names_test.py"""
import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_names  # noqa: E402


def run(files, *args):
    """(exit code, output) of the check over a tree holding `files` (path -> text)."""
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            code = check_names.main(["--root", root, *args])
        return code, out.getvalue()


HTTP_H = """#pragma once
namespace lp::http {
struct UrlParts { int port = 0; };
Result<UrlParts> ParseUrl(std::string_view url);
}  // namespace lp::http
"""


class Twins(unittest.TestCase):
    def test_twins_fail(self):
        # Each tree holds one pair a reader can confuse; the fault names both.
        cases = {
            "a local rewrite of an included package's function": {
                "src/http/http.h": HTTP_H,
                "src/auth/oauth.cpp": '#include "http/http.h"\nnamespace lp::auth {\nnamespace {\n'
                                      'Result<Parsed> parseURL(std::string_view s) {\n  if (s.empty()) { return {}; }\n'
                                      '  return Parsed{s};\n}\n}  // namespace\n}  // namespace lp::auth\n',
            },
            "two types in one package's files": {
                "src/plugin/metadata.h": "namespace lp::plugin {\nclass DBAnnotationStore : public Store {\n"
                                         " public:\n  explicit DBAnnotationStore(int x) : x_{x} {}\n"
                                         "  Status Replace(int id) override;\n private:\n  int x_;\n};\n}\n",
                "src/plugin/ui_store.cpp": "namespace lp::plugin {\nclass DbAnnotationStore {\n"
                                           "  int rows_ = 0;\n};\n}\n",
            },
            "a method and a function of one package": {
                "src/db/db.h": "namespace lp::db {\nclass DB {\n public:\n"
                               "  Result<int64_t> FolderUnreadCount(int64_t id) const;\n};\n}\n",
                "src/db/counts.cpp": "namespace lp::db {\nstatic int64_t folderUnreadCount(const DB& d) {\n"
                                     "  return 0;\n}\n}\n",
            },
            "a type and a function in one header": {
                "larkkit/models.h": "namespace lp::larkkit {\nstruct Civil { int y, m, d; };\n"
                                    "Civil civil(int64_t days);\n}\n",
            },
        }
        for name, files in cases.items():
            with self.subTest(name):
                code, out = run(files)
                self.assertEqual(code, 1, out)
                self.assertIn("differ only in case", out)
                self.assertEqual(out.count("names differ only in case"), 1, out)

    def test_clean_trees_pass(self):
        # Names that only look alike, or that a reader never meets side by side.
        cases = {
            "one name declared and defined, calls of other spellings": {
                "src/http/http.h": HTTP_H,
                "src/http/http.cpp": '#include "http/http.h"\nnamespace lp::http {\n'
                                     "Result<UrlParts> ParseUrl(std::string_view url) {\n"
                                     "  auto p = parseurl(url);  // a call, not a declaration\n"
                                     '  std::string s = "ParseURL";\n  return p;\n}\n}\n',
            },
            "a member named after its type": {
                "quill/quill.h": "namespace lp::quill {\nclass Clipboard {};\nclass Editor {\n"
                                 "  Clipboard clipboard;\n  int Width = 0;\n  int width() const;\n};\n}\n",
            },
            "a package that does not include the other": {
                "src/http/http.h": HTTP_H,
                "src/mime/url.cpp": "namespace lp::mime {\nint parseUrl(const char* s) { return 0; }\n}\n",
            },
            "helpers of two test files": {
                "tests/ui/a_test.cpp": "namespace {\nvoid press(int k) {}\n}\nTEST(A, B) { press(1); }\n",
                "tests/ui/b_test.cpp": "namespace {\nvoid Press(int k) {}\n}\nTEST(A, C) { Press(1); }\n",
            },
            "library contracts and overrides": {
                "src/db/rows.h": "namespace lp::db {\nclass Rows {\n public:\n  auto begin() const;\n"
                                 "  size_t Size() const;\n  size_t size() const;\n};\n}\n"
                                 "template <>\nstruct fmt::formatter<lp::db::Rows> {\n"
                                 "  auto Parse(int x);\n  auto parse(int x);\n};\n",
            },
        }
        for name, files in cases.items():
            with self.subTest(name):
                code, out = run(files)
                self.assertEqual(code, 0, out)

    def test_allowed_pair_is_a_warning(self):
        files = {
            "larkkit/models.h": "namespace lp::larkkit {\nstruct Civil {};\nCivil civil(int64_t days);\n}\n",
            "scripts/check_names.allow": "# left for later\ncivil Civil\n",
        }
        code, out = run(files)
        self.assertEqual(code, 0, out)
        self.assertIn("warning: twin left for later: Civil", out)


class Enums(unittest.TestCase):
    FILES = {
        "src/ui/overlay.h": "namespace lp::ui {\nenum OverlayMode : int {\n  overlayNone = 0,\n"
                            "  kOverlayHelp = 1,\n};\nenum class Kind { kAtom, kString };\n"
                            "enum class Tone { Normal, kAlert };\n}\n",
    }

    def test_modes(self):
        # --enums is for plain enums, --scoped-enums for enum class; warn is the default.
        cases = [
            ((), 0, ["2 enum constants are not kCamelCase"]),
            (("--enums=error",), 1, ["plain enum constant lp::ui::overlayNone"]),
            (("--scoped-enums=error",), 1, ["enum class constant lp::ui::Tone::Normal"]),
            (("--enums=off", "--scoped-enums=off"), 0, []),
        ]
        for args, want_code, want in cases:
            with self.subTest(args=args):
                code, out = run(self.FILES, *args)
                self.assertEqual(code, want_code, out)
                for w in want:
                    self.assertIn(w, out)
                self.assertNotIn("kOverlayHelp", out)
                self.assertNotIn("kAtom", out)
                if not want:
                    self.assertNotIn("kCamelCase", out)


if __name__ == "__main__":
    unittest.main()
