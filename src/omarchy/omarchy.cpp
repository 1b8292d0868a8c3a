/*
 * Finds the active desktop theme, turns its colours into a Palette, and builds short texts by
 * which a caller can notice a change. CurrentPalette tries the resolver program first, then
 * colors.toml, then alacritty.toml, and stops at the first source with a hexadecimal background
 * and foreground; sources are not merged. The line parsers reduce text to a KeyMap, from which
 * firstNonEmpty picks values by names in order of preference. A path that cannot be worked out is
 * an empty string, which statPath and readIfPresent treat as a missing file. Nothing is cached
 * between calls.
 */
#include "omarchy/omarchy.h"

#include <sys/stat.h>

#include <chrono>
#include <initializer_list>

#include "base/context.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "base/xdg.h"
#include "omarchy/internal/omarchy.h"

namespace lp::omarchy::internal {

namespace {

// A line of exactly this many bytes is still read; one byte more stops forEachLine.
constexpr size_t kMaxLine = 64 * 1024;
constexpr auto kResolverDeadline = std::chrono::seconds(2);
constexpr const char* kResolver = "omarchy-theme-color";

// The result is a view into the caller's text, so a value that must outlive that text has to be
// copied into a std::string.
std::string_view trimBlanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Removes every quote at either end, of both kinds and without pairing them. Callers trim first,
// because a blank outside the quotes would stop the loops at once.
std::string_view stripQuotes(std::string_view s) {
  auto quote = [](char c) { return c == '"' || c == '\''; };
  while (!s.empty() && quote(s.front())) s.remove_prefix(1);
  while (!s.empty() && quote(s.back())) s.remove_suffix(1);
  return s;
}

// Calls fn for each line; a line longer than the limit ends the reading.
template <class Fn>
void forEachLine(std::string_view text, Fn&& fn) {
  // Empty lines are passed on, but a final newline adds none: "a\n\nb\n" gives "a", "" and "b".
  // Lines before an overlong one have already reached fn, so a parser keeps their keys.
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.size() > kMaxLine) return;
    fn(line);
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

// The order of names is the order of preference. A key whose value is only blanks counts as
// absent, so the search moves on to the next name.
std::string firstNonEmpty(const KeyMap& keys, std::initializer_list<std::string_view> names) {
  for (auto n : names) {
    auto it = keys.find(n);
    if (it != keys.end()) {
      auto v = trimBlanks(it->second);
      if (!v.empty()) return std::string(v);
    }
  }
  return "";
}

std::optional<struct stat> statPath(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so the times, size and inode are those of the file a link leads
  // to.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

std::string mtimeNanos(const struct stat& st) {
  // The cast comes before the multiplication so that it is done in long long. 5 s and 7 ns give
  // "5000000007".
  return std::to_string(static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec);
}

std::optional<std::string> readIfPresent(const std::string& path) {
  if (path.empty()) return std::nullopt;
  auto text = ReadFile(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::string stateDir() {
  if (auto x = EnvNonEmpty("XDG_STATE_HOME")) return JoinPath(*x, "omarchy");
  std::string home = HomeDir();
  // Without a home directory the result is empty rather than a relative path; the functions built
  // on this one pass the emptiness on.
  if (home.empty()) return "";
  return JoinPath(JoinPath(JoinPath(home, ".local"), "state"), "omarchy");
}

std::string currentThemeDir() {
  std::string s = stateDir();
  return s.empty() ? "" : JoinPath(JoinPath(s, "current"), "theme");
}

std::string themeNamePath() {
  std::string s = stateDir();
  return s.empty() ? "" : JoinPath(JoinPath(s, "current"), "theme.name");
}

std::string currentThemeName() {
  auto text = readIfPresent(themeNamePath());
  return text ? std::string(trimBlanks(*text)) : "";
}

KeyMap parseResolverOutput(std::string_view out) {
  KeyMap keys;
  forEachLine(out, [&](std::string_view line) {
    // Only the first tab separates, so further tabs stay inside the value. When a key is repeated,
    // the last usable line wins.
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return;
    auto k = trimBlanks(line.substr(0, tab)), v = trimBlanks(line.substr(tab + 1));
    if (!k.empty() && !v.empty()) keys.insert_or_assign(std::string(k), std::string(v));
  });
  return keys;
}

std::optional<KeyMap> runResolver() {
  auto path = LookPath(kResolver);
  if (!path) return std::nullopt;
  RunOptions opts;
  opts.MaxOutput = 1 << 20;
  auto r = RunCommand(Context::Background().WithTimeout(kResolverDeadline), {*path, "--all"}, opts);
  if (!r || !r->ok()) return std::nullopt;
  KeyMap keys = parseResolverOutput(r->Out);
  // A run that yields no usable pair counts as a failure, just like a missing program.
  if (keys.empty()) return std::nullopt;
  return keys;
}

KeyMap parseFlatTOML(std::string_view text) {
  KeyMap keys;
  forEachLine(text, [&](std::string_view raw) {
    auto line = trimBlanks(raw);
    // Table headers are skipped, not remembered, so keys of all tables share one flat map and a
    // later duplicate replaces an earlier one.
    if (line.empty() || line.front() == '#' || line.front() == '[') return;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    auto k = trimBlanks(line.substr(0, eq));
    auto v = stripQuotes(trimBlanks(line.substr(eq + 1)));
    // A value that starts with '#' is taken as a colour and left whole. Any other is cut at its
    // first '#', so `mode = dark # night` gives "dark".
    if (!v.empty() && v.front() != '#') {
      if (size_t hash = v.find('#'); hash != std::string_view::npos) v = trimBlanks(v.substr(0, hash));
    }
    if (!k.empty() && !v.empty()) keys.insert_or_assign(std::string(k), std::string(v));
  });
  // Fills target only while it has no value, so a name the file defines itself is kept and the
  // first successful source wins. With both bg and color0 set, background takes bg and the color0
  // call returns at the first check.
  auto alias = [&](std::string_view target, std::string_view source) {
    auto t = keys.find(target);
    if (t != keys.end() && !t->second.empty()) return;
    auto s = keys.find(source);
    if (s == keys.end() || s->second.empty()) return;
    keys.insert_or_assign(std::string(target), s->second);
  };
  alias("background", "bg");
  alias("background", "color0");
  alias("foreground", "fg");
  alias("foreground", "color7");
  alias("red", "color1");
  alias("green", "color2");
  alias("muted", "color8");
  alias("selection", "selection_background");
  alias("selection", "color8");
  return keys;
}

std::pair<Palette, bool> parsePalette(const KeyMap& keys) {
  Palette p;
  p.Name = firstNonEmpty(keys, {"name", "theme_name"});
  // Lower case is needed because CurrentPalette compares the mode exactly with "light" and "dark";
  // "Dark" would otherwise be replaced by a guess.
  p.Mode = ToLowerASCII(firstNonEmpty(keys, {"mode", "theme_type"}));
  p.Background = firstNonEmpty(keys, {"background", "bg", "color0"});
  p.Foreground = firstNonEmpty(keys, {"foreground", "fg", "color7"});
  p.Accent = firstNonEmpty(keys, {"accent", "color4", "blue"});
  p.Selection = firstNonEmpty(keys, {"selection", "selection_background", "color8"});
  p.Muted = firstNonEmpty(keys, {"muted", "color8", "dark_foreground"});
  p.Surface = firstNonEmpty(keys, {"lighter_background", "dark_background", "color8"});
  p.Red = firstNonEmpty(keys, {"red", "color1"});
  p.Green = firstNonEmpty(keys, {"green", "color2"});
  // Only these two colours decide whether the source is usable. The others are not checked and may
  // be empty or not hexadecimal. On failure an empty palette is returned, so no half-filled one
  // gets out.
  if (!isHex(p.Background) || !isHex(p.Foreground)) return {Palette{}, false};
  return {p, true};
}

// Keys are stored with their section in front: "background" under [colors.primary] becomes
// "colors.primary.background". Name and Mode stay empty here and are filled in by CurrentPalette.
std::pair<Palette, bool> parseAlacritty(std::string_view text) {
  KeyMap keys;
  std::string section;
  forEachLine(text, [&](std::string_view raw) {
    auto line = trimBlanks(raw);
    if (line.empty() || line.front() == '#') return;
    // The loops below strip repeated brackets, so [[x]] and [x] both give "x". An empty header
    // leaves section empty, and keys are then dropped until the next header.
    if (line.front() == '[' && line.back() == ']') {
      while (!line.empty() && (line.front() == '[' || line.front() == ']')) line.remove_prefix(1);
      while (!line.empty() && (line.back() == '[' || line.back() == ']')) line.remove_suffix(1);
      section = line;
      return;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    auto k = trimBlanks(line.substr(0, eq));
    auto v = stripQuotes(trimBlanks(line.substr(eq + 1)));
    if (!section.empty() && !k.empty() && !v.empty())
      keys.insert_or_assign(section + "." + std::string(k), std::string(v));
  });
  Palette p;
  p.Background = firstNonEmpty(keys, {"colors.primary.background"});
  p.Foreground = firstNonEmpty(keys, {"colors.primary.foreground"});
  p.Accent = firstNonEmpty(keys, {"colors.normal.blue", "colors.bright.blue"});
  p.Selection = firstNonEmpty(keys, {"colors.selection.background"});
  p.Muted = firstNonEmpty(keys, {"colors.bright.black", "colors.normal.black"});
  p.Surface = p.Muted;
  p.Red = firstNonEmpty(keys, {"colors.normal.red", "colors.bright.red"});
  p.Green = firstNonEmpty(keys, {"colors.normal.green", "colors.bright.green"});
  if (!isHex(p.Background) || !isHex(p.Foreground)) return {Palette{}, false};
  return {p, true};
}

// Accepts three or six digits with an optional '#'. A three-digit colour has each digit doubled:
// "#1af" becomes "11aaff", which gives 17, 170, 255. The length check keeps the indexes below
// within the six characters.
std::optional<std::array<uint8_t, 3>> hexBytes(std::string_view text) {
  text = trimBlanks(text);
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  std::string six;
  if (text.size() == 3) {
    for (char c : text) six.append(2, c);
  } else if (text.size() == 6) {
    six = text;
  } else {
    return std::nullopt;
  }
  std::array<uint8_t, 3> out{};
  for (size_t i = 0; i < 3; ++i) {
    int hi = HexDigitValue(six[2 * i]), lo = HexDigitValue(six[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return out;
}

bool isHex(std::string_view text) { return hexBytes(text).has_value(); }

std::string inferMode(std::string_view colour) {
  auto b = hexBytes(colour);
  // The three bytes add up to at most 765, so the limit lies at about half: "#808080" gives 384
  // and is light, "#7f7f7f" gives 381 and is dark. Text that is no colour counts as dark.
  if (b && (*b)[0] + (*b)[1] + (*b)[2] > 382) return "light";
  return "dark";
}

}  // namespace lp::omarchy::internal

namespace lp::omarchy {

using namespace internal;

std::string CurrentSignature() {
  std::string name = currentThemeName();
  std::string time;
  // The modification time makes the signature change even when the same theme name is written
  // again. colors.toml is looked at only when theme.name cannot be examined.
  if (auto st = statPath(themeNamePath())) {
    time = mtimeNanos(*st);
  } else if (std::string dir = currentThemeDir(); !dir.empty()) {
    if (auto st2 = statPath(JoinPath(dir, "colors.toml"))) time = mtimeNanos(*st2);
  }
  if (name.empty() && time.empty()) return "";
  return name + "@" + time;
}

std::pair<Palette, bool> CurrentPalette() {
  std::string name = currentThemeName();
  std::pair<Palette, bool> found{Palette{}, false};
  if (auto keys = runResolver()) found = parsePalette(*keys);
  // This also covers a resolver that ran and printed keys but no valid background or foreground.
  if (!found.second) {
    std::string dir = currentThemeDir();
    if (dir.empty()) return {Palette{}, false};
    if (auto text = readIfPresent(JoinPath(dir, "colors.toml"))) found = parsePalette(parseFlatTOML(*text));
    if (!found.second) {
      auto text = readIfPresent(JoinPath(dir, "alacritty.toml"));
      if (!text) return {Palette{}, false};
      found = parseAlacritty(*text);
    }
  }
  if (!found.second) return {Palette{}, false};
  Palette& p = found.first;
  if (p.Name.empty()) p.Name = name;
  // An empty or unknown mode is replaced by one worked out from the background, which is known to
  // be a valid colour by now.
  if (p.Mode != "light" && p.Mode != "dark") p.Mode = inferMode(p.Background);
  return found;
}

std::string PaletteSourceSignature() {
  std::string sig = currentThemeName();
  auto add = [&](const std::string& path) {
    // The separator is written even for a missing file, so each entry keeps its place and a file
    // that appears or vanishes changes the text. With theme name "nord" and nothing else found,
    // the result is "nord||||".
    sig += '|';
    // The inode reveals a file that was replaced by another of the same size and modification
    // time.
    if (auto st = statPath(path)) sig += mtimeNanos(*st) + ":" + std::to_string(st->st_size) + ":" +
                                         std::to_string(st->st_ino);
  };
  add(themeNamePath());
  std::string dir = currentThemeDir();
  add(dir.empty() ? "" : JoinPath(dir, "colors.toml"));
  add(dir.empty() ? "" : JoinPath(dir, "alacritty.toml"));
  auto resolver = LookPath(kResolver);
  sig += '|';
  if (resolver) {
    sig += *resolver;
    add(*resolver);
  }
  return sig;
}

}  // namespace lp::omarchy
