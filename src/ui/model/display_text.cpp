/*
 * Turns raw mail data into text for the screen: cleaned headers and pastes, sizes, times, file
 * names, folder names and their order. Most functions are pure and build a new string from their
 * input; the time labels also read the clock, the local time zone and the configured date format.
 * Text beyond ASCII is decoded to code points, filtered or mapped, and encoded again, while
 * several cleaners take a byte-wise path for pure ASCII. The reader functions work on zero-based
 * line numbers and look past terminal escapes before they compare text.
 */
#include "ui/model/display_text.h"

#include <utf8proc.h>

#include <algorithm>
#include <ctime>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "base/utf8.h"
#include "tui/style/graphemes.h"
#include "tui/style/text.h"
#include "ui/model/model.h"
#include "ui/theme/styles.h"

namespace lp::ui {

namespace {

// Moves on at least one byte even when the decoder reports a length of zero, so the loop ends on
// malformed input as well.
std::u32string decodeAll(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    auto [cp, n] = DecodeRune(s.substr(i));
    out.push_back(cp);
    i += n ? n : 1;
  }
  return out;
}

std::string encodeAll(const std::u32string& cps) {
  std::string out;
  for (char32_t c : cps) AppendRune(out, c);
  return out;
}

// U+0085 has to be listed by hand because its Unicode category is control, not separator; the
// category test covers the remaining blanks and the line and paragraph separators.
bool isUnicodeSpace(char32_t c) {
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0) return true;
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL || cat == UTF8PROC_CATEGORY_ZP;
}

// The cast matters where char is signed: bytes from 0x80 up would be negative there and pass the
// test.
bool allASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Splits at runs of white space and joins the words with single blanks.
std::string collapseSpace(std::string_view s) {
  if (allASCII(s)) {
    // The same without decoding: ASCII's white space is the blank and TAB to CR.
    std::string out;
    out.reserve(s.size());
    bool pending = false;
    for (char c : s) {
      if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
        // A blank is only noted here and written before the next word. Leading blanks are not
        // noted and trailing ones are never written, so " a  b " gives "a b".
        pending = !out.empty();
        continue;
      }
      if (pending) out.push_back(' ');
      pending = false;
      out.push_back(c);
    }
    return out;
  }
  std::u32string cps = decodeAll(s), out;
  bool pending = false;
  for (char32_t c : cps) {
    if (isUnicodeSpace(c)) {
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(' ');
    pending = false;
    out.push_back(c);
  }
  return encodeAll(out);
}

// Bidirectional embeddings, overrides and isolates: they reorder what
// follows them on screen, so a header could disguise itself.
bool isBidiControl(char32_t c) {
  // Besides the ranges this takes in the single direction marks U+200E, U+200F and U+061C.
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F ||
         c == 0x061C;
}

// The keys are case-sensitive, as "auml" and "Auml" are different letters. They are views of
// string literals, so they stay valid as long as the static map does.
const std::unordered_map<std::string_view, char32_t>& namedReferences() {
  static const std::unordered_map<std::string_view, char32_t> refs = {
      {"amp", '&'},       {"lt", '<'},        {"gt", '>'},        {"quot", '"'},      {"apos", '\''},
      {"nbsp", 0xA0},     {"copy", 0xA9},     {"reg", 0xAE},      {"trade", 0x2122},  {"hellip", 0x2026},
      {"mdash", 0x2014},  {"ndash", 0x2013},  {"lsquo", 0x2018},  {"rsquo", 0x2019},  {"ldquo", 0x201C},
      {"rdquo", 0x201D},  {"laquo", 0xAB},    {"raquo", 0xBB},    {"bull", 0x2022},   {"middot", 0xB7},
      {"euro", 0x20AC},   {"pound", 0xA3},    {"yen", 0xA5},      {"cent", 0xA2},     {"sect", 0xA7},
      {"deg", 0xB0},      {"plusmn", 0xB1},   {"times", 0xD7},    {"divide", 0xF7},   {"para", 0xB6},
      {"iexcl", 0xA1},    {"iquest", 0xBF},   {"shy", 0xAD},      {"zwnj", 0x200C},   {"zwj", 0x200D},
      {"aacute", 0xE1},   {"eacute", 0xE9},   {"iacute", 0xED},   {"oacute", 0xF3},   {"uacute", 0xFA},
      {"Aacute", 0xC1},   {"Eacute", 0xC9},   {"Iacute", 0xCD},   {"Oacute", 0xD3},   {"Uacute", 0xDA},
      {"agrave", 0xE0},   {"egrave", 0xE8},   {"igrave", 0xEC},   {"ograve", 0xF2},   {"ugrave", 0xF9},
      {"Agrave", 0xC0},   {"Egrave", 0xC8},   {"Igrave", 0xCC},   {"Ograve", 0xD2},   {"Ugrave", 0xD9},
      {"acirc", 0xE2},    {"ecirc", 0xEA},    {"icirc", 0xEE},    {"ocirc", 0xF4},    {"ucirc", 0xFB},
      {"auml", 0xE4},     {"euml", 0xEB},     {"iuml", 0xEF},     {"ouml", 0xF6},     {"uuml", 0xFC},
      {"Auml", 0xC4},     {"Euml", 0xCB},     {"Iuml", 0xCF},     {"Ouml", 0xD6},     {"Uuml", 0xDC},
      {"atilde", 0xE3},   {"otilde", 0xF5},   {"ntilde", 0xF1},   {"Ntilde", 0xD1},   {"ccedil", 0xE7},
      {"Ccedil", 0xC7},   {"szlig", 0xDF},    {"aring", 0xE5},    {"Aring", 0xC5},    {"aelig", 0xE6},
      {"AElig", 0xC6},    {"oslash", 0xF8},   {"Oslash", 0xD8},   {"yuml", 0xFF},     {"thinsp", 0x2009},
      {"ensp", 0x2002},   {"emsp", 0x2003},   {"rarr", 0x2192},   {"larr", 0x2190},   {"uarr", 0x2191},
      {"darr", 0x2193},   {"hearts", 0x2665}, {"check", 0x2713},  {"frac12", 0xBD},   {"frac14", 0xBC},
      {"frac34", 0xBE},   {"micro", 0xB5},    {"ordf", 0xAA},     {"ordm", 0xBA},     {"prime", 0x2032},
  };
  return refs;
}

// HTML character references: numeric ones and the common named ones.
std::string decodeCharacterReferences(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out.push_back(s[i]);
      continue;
    }
    size_t semi = s.find(';', i + 1);
    // A reference's body may be at most 32 bytes long. Otherwise the ampersand is plain text and
    // the scan goes on with the byte after it.
    if (semi == std::string_view::npos || semi - i > 33) {
      out.push_back('&');
      continue;
    }
    std::string_view body = s.substr(i + 1, semi - i - 1);
    char32_t cp = 0;
    bool ok = false;
    if (body.size() >= 2 && body[0] == '#') {
      bool hex = body[1] == 'x' || body[1] == 'X';
      std::string_view digits = body.substr(hex ? 2 : 1);
      // Eight digits are the most that cannot overflow v: 0xFFFFFFFF in hex still fits 32 bits,
      // and 99999999 in decimal is far below that.
      if (!digits.empty() && digits.size() <= 8) {
        ok = true;
        uint32_t v = 0;
        for (char c : digits) {
          int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                  : hex && std::isxdigit(static_cast<unsigned char>(c))
                      ? (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10)
                      : -1;
          if (d < 0) {
            ok = false;
            break;
          }
          v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        }
        // Zero, surrogates and values above U+10FFFF are not characters that can be encoded, so
        // they become the replacement character U+FFFD.
        if (ok) cp = (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) ? 0xFFFD : v;
      }
    } else {
      auto& refs = namedReferences();
      if (auto it = refs.find(body); it != refs.end()) {
        cp = it->second;
        ok = true;
      }
    }
    // Just the ampersand is copied, not the whole body, so a reference inside it is still found:
    // in "& &lt;" the first body is " &lt", which is unknown, and the second ampersand then
    // decodes to "<".
    if (!ok) {
      out.push_back('&');
      continue;
    }
    AppendRune(out, cp);
    // Lands on the semicolon, which the loop's increment then passes. Decoded output is not
    // scanned again, so "&amp;lt;" becomes "&lt;" and not "<".
    i = semi;
  }
  return out;
}

// Indexed by tm_mon, which counts from 0 for January; the labels stay English whatever the locale.
const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::tm localTm(TimePoint t) {
  std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

// Letters and digits of any script, with their combining marks.
bool isNameRune(char32_t cp) {
  // Among the digits only decimal ones count, so a superscript two is dropped from a name.
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ND: return true;
    default: return false;
  }
}

// The walk behind file names made from mail text: with anyScript, letters
// and digits of every script stay (an attachment's own name); without,
// only a-z and 0-9 (names the client makes up from a subject).
std::string fileNameWalk(std::string_view s, bool keepDotUnderscore, bool anyScript = false) {
  // Lowercases first, so the ASCII test needs no capitals. Runs of blanks and hyphens shrink to
  // one hyphen, and other characters vanish without leaving a gap: "Re: Q3 Report!" becomes
  // "re-q3-report".
  std::string lower = ToLowerUnicode(s), out;
  for (size_t i = 0; i < lower.size();) {
    auto [cp, n] = DecodeRune(std::string_view(lower).substr(i));
    const size_t at = i;
    i += n ? n : 1;
    if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || (keepDotUnderscore && (cp == '.' || cp == '_'))) {
      out.push_back(static_cast<char>(cp));
    } else if (anyScript && cp >= 0x80 && n > 0 && isNameRune(cp)) {
      // Copies the character's own bytes from the lowered string. The n > 0 test above keeps out a
      // position where nothing was decoded.
      out.append(lower, at, n);
    } else if (isUnicodeSpace(cp) || cp == '-') {
      if (!out.empty() && out.back() != '-') out.push_back('-');
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  size_t start = out.find_first_not_of('-');
  return start == std::string::npos ? "" : out.substr(start);
}

std::string stripEscapes(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    // An ESC that starts no sequence known to EscapeLength gives 0 and is copied like any other
    // byte.
    size_t n = s[i] == '\x1b' ? tui::EscapeLength(s, i) : 0;
    if (n > 0) {
      i += n;
      continue;
    }
    out.push_back(s[i++]);
  }
  return out;
}


}  // namespace

// ---- Width-aware text ----


int viewLineCount(const std::vector<std::string>& blocks) {
  // An empty block still takes one row, and a trailing newline opens another: "a\n" counts as 2.
  int n = 0;
  for (const auto& b : blocks) n += b.empty() ? 1 : static_cast<int>(std::count(b.begin(), b.end(), '\n')) + 1;
  return n;
}

// Blank rows are padded too, and so is the empty row after a trailing newline: "a\n" with n = 2
// gives two blanks and "a", then a row of two blanks.
std::string indentBlock(std::string_view text, int n) {
  if (text.empty() || n <= 0) return std::string(text);
  std::string pad(static_cast<size_t>(n), ' '), out;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    out += pad;
    out += text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    start = nl + 1;
  }
  return out;
}

// ---- Cleaning ----

std::string unescapeDisplayText(std::string_view s) {
  // References are decoded before control characters are blanked, so that a control written as
  // "&#10;" or a direction override written as "&#x202E;" is caught by the loops below.
  std::string decoded = decodeCharacterReferences(s);
  if (allASCII(decoded)) {
    // With pure ASCII no char is negative, so comparing it with 0x20 works even where char is
    // signed.
    for (char& c : decoded) {
      if (c < 0x20 || c == 0x7F) c = ' ';
    }
    return collapseSpace(decoded);
  }
  std::u32string cps = decodeAll(decoded);
  // Controls turn into blanks rather than vanish, so the words on either side stay apart;
  // collapseSpace then removes the surplus.
  for (auto& c : cps) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || isBidiControl(c)) c = ' ';
  }
  return collapseSpace(encodeAll(cps));
}

// Vertical tab and form feed become line breaks, as do U+0085, U+2028 and U+2029 outside ASCII.
// Carriage returns are left as they are.
std::string normalizeHardBreaks(std::string_view s) {
  if (allASCII(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c == 0x0B || c == 0x0C) c = '\n';
    }
    return out;
  }
  std::u32string cps = decodeAll(s);
  for (auto& c : cps) {
    if (c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029) {
      c = '\n';
    } else if (c == 0xFFFD) {
      c = '?';
    }
  }
  return encodeAll(cps);
}

// The loop looks for signs that settle it anywhere in the cluster: joiner, keycap, emoji variation
// selector, regional indicators and skin tones. Failing those, the first code point decides, by
// its block or by being a symbol two cells wide.
bool isEmojiGrapheme(const std::u32string& cps, int width) {
  for (char32_t c : cps) {
    if (c == 0x200D || c == 0x20E3 || c == 0xFE0F || (c >= 0x1F1E6 && c <= 0x1F1FF) || (c >= 0x1F3FB && c <= 0x1F3FF))
      return true;
  }
  if (cps.empty()) return false;
  char32_t f = cps[0];
  if (f == 0x270C || f == 0x203C || (f >= 0x1F300 && f <= 0x1FAFF) || (f >= 0x1F000 && f <= 0x1F0FF)) return true;
  // The width test spares symbols of category So that take one cell, so they stay in the text.
  return width == 2 && utf8proc_category(static_cast<utf8proc_int32_t>(f)) == UTF8PROC_CATEGORY_SO;
}

std::string stripEmojiGraphemes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // ASCII before ASCII is a cluster of its own, and no emoji.
    if (static_cast<unsigned char>(s[i]) < 0x80 && (i + 1 == s.size() || static_cast<unsigned char>(s[i + 1]) < 0x80)) {
      out += s[i++];
      continue;
    }
    // Each cluster found from the end of the last one, as the walk from the
    // start would find it.
    size_t next = i + tui::NextGraphemeBoundary(s.substr(i), 0);
    // Guarantees progress: a boundary that did not move would otherwise make this loop endless.
    if (next <= i) next = i + 1;
    std::string_view cluster = s.substr(i, next - i);
    if (!isEmojiGrapheme(decodeAll(cluster), tui::Width(cluster))) out += cluster;
    i = next;
  }
  return out;
}

// Emoji go first, because removing one leaves the blanks on both of its sides, which collapseSpace
// then joins into one.
std::string messageListDisplayText(std::string_view s) { return collapseSpace(stripEmojiGraphemes(s)); }

// Keeps line breaks, tabs and printable ASCII, and drops the other controls, including DEL and
// U+0080 to U+009F. A combining accent is dropped too, so "e" followed by U+0301 becomes "e",
// while the single character U+00E9 stays.
std::string sanitizePaste(std::string_view s) {
  std::u32string out;
  for (char32_t c : decodeAll(s)) {
    if (c == '\n' || c == '\r' || c == '\t' || (c >= 0x20 && c <= 0x7E)) {
      out.push_back(c);
    } else if (c < 0xA0) {
      continue;
    } else {
      auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
      // Spacing marks (category MC) are not listed and so pass, as they take up room of their own.
      if (cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME) continue;
      out.push_back(c);
    }
  }
  return encodeAll(out);
}

std::string deleteLastRune(std::string_view s) {
  if (s.empty()) return "";
  size_t i = s.size() - 1;
  // A UTF-8 character has at most four bytes, so the walk back over continuation bytes takes at
  // most three steps and stays inside the string.
  size_t stop = s.size() >= 4 ? s.size() - 4 : 0;
  while (i > stop && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  auto [cp, n] = DecodeRune(s.substr(i));
  (void)cp;
  if (i + n != s.size()) i = s.size() - 1;  // a stray byte is one character
  return std::string(s.substr(0, i));
}

// ---- Labels ----

std::string formatFileSize(int64_t n) {
  // Units are powers of 1024, and a megabyte is the largest: 1536 gives "1.5 KB" and 1073741824
  // gives "1024.0 MB".
  if (n < 1024) return fmt::format("{} B", n);
  if (n >= 1048576) return fmt::format("{:.1f} MB", static_cast<double>(n) / 1048576.0);
  return fmt::format("{:.1f} KB", static_cast<double>(n) / 1024.0);
}

std::string fileTypeIcon(std::string_view name, std::string_view mime) {
  std::string ext;
  // Searches from the end and stops at a slash, so a dot in a directory name does not count. For
  // "a.tar.gz" the extension is ".gz".
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] == '/') break;
    if (name[i] == '.') {
      ext = ToLowerASCII(name.substr(i));
      break;
    }
  }
  // Entries must be in lower case and include the dot, since ext is lowered and starts with it.
  static const std::vector<std::pair<const char*, std::vector<std::string_view>>> table = {
      {"⌘", {".bash", ".c", ".cfg", ".conf", ".cpp", ".css", ".ex", ".exs", ".fish", ".go", ".h", ".hpp", ".htm",
             ".html", ".ini", ".java", ".js", ".json", ".jsx", ".kt", ".less", ".lua", ".m", ".php", ".pl", ".py",
             ".r", ".rb", ".rs", ".scss", ".sh", ".sql", ".svelte", ".swift", ".toml", ".ts", ".tsx", ".vue", ".xml",
             ".yaml", ".yml", ".zsh"}},
      {"≡", {".adoc", ".csv", ".log", ".md", ".org", ".rst", ".tsv", ".txt"}},
      {"▣", {".bmp", ".gif", ".jpeg", ".jpg", ".png", ".svg", ".webp"}},
      {"▤", {".pdf"}},
      {"♫", {".aac", ".flac", ".m4a", ".mp3", ".ogg", ".opus", ".wav", ".wma"}},
      {"▶", {".avi", ".flv", ".m4v", ".mkv", ".mov", ".mp4", ".webm", ".wmv"}},
      {"◇", {".doc", ".docx", ".odp", ".ods", ".odt", ".ppt", ".pptx", ".xls", ".xlsx"}},
      {"⊞", {".7z", ".bz2", ".gz", ".rar", ".tar", ".tgz", ".xz", ".zip"}},
  };
  if (!ext.empty()) {
    for (const auto& [glyph, exts] : table) {
      if (std::find(exts.begin(), exts.end(), ext) != exts.end()) return glyph;
    }
  }
  // Reached when the extension is absent or not in the table. The general type prefixes come
  // first, then words anywhere in the MIME type; the comparison is case-sensitive.
  auto has = [&](std::string_view w) { return mime.find(w) != std::string_view::npos; };
  if (mime.starts_with("image/")) return "▣";
  if (mime.starts_with("text/")) return "≡";
  if (mime.starts_with("audio/")) return "♫";
  if (mime.starts_with("video/")) return "▶";
  if (has("pdf") || has("postscript")) return "▤";
  if (has("zip") || has("compress") || has("tar") || has("gzip")) return "⊞";
  return "○";
}

// Each unit is cut, not rounded: 77 hours give "3d" and 240 hours give "1w". A time in the future
// makes d negative and so reads "now". From 28 days on the label is the local date without its
// year.
std::string relativeTime(TimePoint t, TimePoint now) {
  auto d = now - t;
  using namespace std::chrono;
  if (d < minutes(1)) return "now";
  if (d < hours(1)) return fmt::format("{}m", duration_cast<minutes>(d).count());
  if (d < hours(24)) return fmt::format("{}h", duration_cast<hours>(d).count());
  auto h = duration_cast<hours>(d).count();
  if (d < hours(24 * 7)) return fmt::format("{}d", h / 24);
  if (d < hours(24 * 28)) return fmt::format("{}w", h / 168);
  std::tm tm = localTm(t);
  return fmt::format("{} {}", kMonths[tm.tm_mon], tm.tm_mday);
}

// Any setting other than "none" and "absolute" gives relative times, an empty or unknown one
// included. tm_year counts from 1900, hence the addition.
std::string formatTime(const Model& m, TimePoint t) {
  const std::string& f = m.cfg.Display.DateFormat;
  if (f == "none") return "";
  if (f == "absolute") {
    std::tm tm = localTm(t);
    return fmt::format("{} {}, {:04}", kMonths[tm.tm_mon], tm.tm_mday, tm.tm_year + 1900);
  }
  return relativeTime(t, Clock::now());
}

// Converts to the clock's own resolution so that the overload above can take it.
std::string formatTime(const Model& m, db::Time t) {
  return formatTime(m, std::chrono::time_point_cast<Clock::duration>(t));
}

std::string safeFilename(std::string_view s) {
  // Slashes are among the characters dropped, and dots and underscores stay: "My Report.PDF"
  // becomes "my-report.pdf". The limit of 100 below counts bytes, not characters.
  std::string out = fileNameWalk(s, true, true);
  if (out.empty()) out = "attachment";
  if (out.size() <= 100) return out;
  // Too long: the name is cut, at a character, so that a short extension
  // survives.
  std::string ext;
  // A dot at the very start does not begin an extension, and one longer than 16 bytes with its dot
  // is cut like the rest of the name.
  if (size_t dot = out.rfind('.'); dot != std::string::npos && dot > 0 && out.size() - dot <= 16) {
    ext = out.substr(dot);
    out.resize(dot);
  }
  // For a 150-byte stem and ".pdf" keep is 96, which makes 100 in all. The stem is still longer
  // than keep here, so out[keep] exists; the walk back drops a character that would be split.
  size_t keep = 100 - ext.size();
  while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80) --keep;
  out.resize(keep);
  return out + ext;
}

std::string summaryFilename(std::string_view subject) {
  // Without anyScript the result is pure ASCII, so the cut at 50 bytes below cannot split a
  // character. A subject with no a-z or 0-9 falls back to "summary".
  std::string out = fileNameWalk(subject, false);
  if (out.empty()) out = "summary";
  out = out.substr(0, 50);
  return out + ".md";
}

// ---- Reader lines ----

std::vector<int> collectSearchMatches(std::string_view content, std::string_view query) {
  // Collects the number of each matching line once, in rising order, however often the query
  // occurs in it. Only the line is lowered, so the caller must pass the query in lower case.
  std::vector<int> out;
  if (query.empty()) return out;
  int idx = 0;
  size_t start = 0;
  while (start <= content.size()) {
    size_t nl = content.find('\n', start);
    std::string_view line = content.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (ToLowerUnicode(stripEscapes(line)).find(query) != std::string::npos) out.push_back(idx);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
    ++idx;
  }
  return out;
}

// The body starts at the first blank line that has at least two non-blank lines somewhere above
// it; non-blank lines after it can take the focus. For "From", "Subject", "" and "Hi" only index 3
// is set.
std::vector<bool> focusableFromLines(const std::vector<std::string>& lines) {
  std::vector<bool> out(lines.size(), false);
  int nonBlank = 0;
  bool body = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    bool blank = TrimSpace(lines[i]).empty();
    if (blank) {
      if (nonBlank >= 2) body = true;
      continue;
    }
    ++nonBlank;
    if (body) out[i] = true;
  }
  return out;
}

int nextContentFocusLine(int current, int step, const std::vector<bool>& flags, int count) {
  int last = std::max(count - 1, 0);
  int clamped = std::clamp(current, 0, last);
  // A step of zero would keep the loop below on one line forever, so it is answered here.
  if (step == 0 || count <= 0) return clamped;
  // Looks only at lines a whole number of steps away: from 4 with step 3 it tries 7, 10 and so on.
  // Lines beyond the end of flags count as not focusable, and with no hit the focus stays where it
  // was.
  for (int i = clamped + step; i >= 0 && i < count; i += step) {
    if (i < static_cast<int>(flags.size()) && flags[static_cast<size_t>(i)]) return i;
  }
  return clamped;
}

bool isCollapsibleQuoteLine(std::string_view line) {
  std::string t = TrimSpace(stripEscapes(line));
  if (t.empty()) return false;
  if (!t.starts_with("│") && !t.starts_with("|")) return false;
  // A line that also ends in a bar or frame character is taken for a table row or a box edge, so
  // "| a | b |" stays visible, and so does a bar standing alone.
  std::u32string cps = decodeAll(t);
  static const std::u32string edges = U"|─━│┐┘┤┬┴┼╮╯";
  return edges.find(cps.back()) == std::u32string::npos;
}

std::string collapseQuoteBlocks(std::string_view text, bool collapse) {
  if (!collapse) return std::string(text);
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::string out;
  for (size_t i = 0; i < lines.size();) {
    // The i > 0 test is needed when the first line is empty: out is still empty then, yet its line
    // break must be written.
    if (!out.empty() || i > 0) out.push_back('\n');
    if (!isCollapsibleQuoteLine(lines[i])) {
      out += lines[i++];
      continue;
    }
    size_t j = i;
    while (j < lines.size() && isCollapsibleQuoteLine(lines[j])) ++j;
    // The marker takes the bar style of the first line in the run. A run of one line is folded as
    // well, so the count can be 1.
    const char* bar = stripEscapes(lines[i]).find("│") != std::string::npos ? "│" : "|";
    out += fmt::format("{}  [+{} lines of quoted text — press z to expand]", bar, j - i);
    i = j;
  }
  return out;
}

// ---- Folder names ----

std::string cleanDisplayName(std::string_view path) {
  if (EqualFoldASCII(path, "INBOX")) return "Inbox";
  std::string name(path);
  // Removes a bracketed prefix: "[Gmail]/Trash" gives "Trash".
  if (size_t p = name.find("]/"); p != std::string::npos) name = TrimSpace(name.substr(p + 2));
  std::string up = ToUpperASCII(name);
  // Both prefixes are six bytes long, and ASCII upper-casing keeps positions, so the offset fits
  // name as well: "INBOX.Work" gives "Work".
  if (up.starts_with("INBOX.") || up.starts_with("INBOX/")) return TrimSpace(name.substr(6));
  return name;
}

// Splits the path into levels, skips empty ones, drops a leading INBOX and joins the rest with
// slashes: "INBOX.Work.2024" with "." gives "Work/2024". Without a delimiter the path comes back
// unchanged, not even cleaned.
std::string displayNameForDelimiter(std::string_view path, std::string_view delimiter) {
  if (delimiter.empty()) return std::string(path);
  std::vector<std::string_view> parts;
  for (size_t from = 0; from <= path.size();) {
    size_t at = path.find(delimiter, from);
    if (at == std::string_view::npos) at = path.size();
    if (at > from) parts.push_back(path.substr(from, at - from));
    from = at + delimiter.size();
  }
  // INBOX alone must survive, or the inbox itself would end up with an empty name.
  if (parts.size() >= 2 && EqualFoldASCII(parts.front(), "INBOX")) parts.erase(parts.begin());
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) joined += '/';
    joined += parts[i];
  }
  // The slashes put in above let cleanDisplayName find a bracketed prefix whatever the server's
  // delimiter is.
  return cleanDisplayName(joined);
}

std::string folderDisplayName(const db::Mailbox& mb) { return displayNameForDelimiter(mb.Name, mb.Delimiter); }

bool isInboxMailbox(const db::Mailbox& mb) {
  if (EqualFoldASCII(TrimSpace(mb.Name), "inbox")) return true;
  // The display name counts only when the folder has a delimiter; otherwise the path or the flag
  // must show it.
  if (!mb.Delimiter.empty() && EqualFoldASCII(TrimSpace(mb.DisplayName), "inbox")) return true;
  return std::any_of(mb.Flags.begin(), mb.Flags.end(), [](const std::string& f) { return EqualFoldASCII(f, "\\Inbox"); });
}

bool isGmailSystemFolder(std::string_view path) {
  size_t p = path.find("]/");
  if (p == std::string_view::npos) return false;
  // The names below are in lower case and must match the whole rest of the path, so a subfolder of
  // one does not count; under "categories/" any name does.
  std::string rest = ToLowerUnicode(TrimSpace(path.substr(p + 2)));
  static const std::vector<std::string_view> names = {"sent",    "spam",      "trash",     "drafts",
                                                      "starred", "all mail", "important", "sent mail"};
  return std::find(names.begin(), names.end(), rest) != names.end() || rest.starts_with("categories/");
}

// Gives the sort position of a folder, lower first. A known flag beats the name, and with several
// known flags the first in the folder's list decides.
int mailboxRank(std::string_view path, std::string_view delimiter, const std::vector<std::string>& flags) {
  static const std::vector<std::pair<std::string_view, int>> byFlag = {
      {"\\inbox", 0}, {"\\sent", 1}, {"\\drafts", 2}, {"\\archive", 3},
      {"\\all", 3},   {"\\trash", 4}, {"\\junk", 5},  {"\\spam", 5}};
  for (const auto& f : flags) {
    std::string lf = ToLowerASCII(f);
    for (const auto& [name, rank] : byFlag) {
      if (lf == name) return rank;
    }
  }
  std::string lower = ToLowerUnicode(path);
  std::string last = lower;
  // A folder's own delimiter separates its levels ("INBOX.Sent" on a "."
  // server); "/" always does, for the bracketed provider prefixes.
  for (std::string_view sep : {std::string_view("/"), delimiter}) {
    if (sep.empty()) continue;
    if (size_t p = last.rfind(sep); p != std::string::npos) last = TrimSpace(last.substr(p + sep.size()));
  }
  static const std::vector<std::pair<std::vector<std::string_view>, int>> byName = {
      {{"inbox"}, 0},
      {{"sent", "sent mail", "sent items"}, 1},
      {{"drafts"}, 2},
      {{"archive", "all mail"}, 3},
      {{"trash", "deleted items", "deleted messages"}, 4},
      {{"junk", "spam", "junk email", "junk e-mail"}, 5},
  };
  for (const auto& [names, rank] : byName) {
    if (std::find(names.begin(), names.end(), last) != names.end()) return rank;
  }
  // Folders that match neither a flag nor a name come after all the special ones.
  return 6;
}

// The prefix keeps an account's two sections apart: account 7 has "system:7" and "personal:7".
std::string sectionKey(int64_t accountID, bool system) {
  return fmt::format("{}:{}", system ? "system" : "personal", accountID);
}

// ---- Glyphs ----

std::string StatusBarSepText(const Styles& s) { return s.PlainUI ? " | " : "  ·  "; }
// PlainUI selects pure ASCII; both forms are three characters long.
std::string InlineMidDot(const Styles& s) { return s.PlainUI ? " | " : " · "; }
std::string ThemePickerCursor(const Styles& s) { return s.PlainUI ? "> " : "▶ "; }

}  // namespace lp::ui
