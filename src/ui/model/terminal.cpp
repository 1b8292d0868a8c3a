/*
 * Sends the theme's default colours to the terminal and gives each finished screen its background.
 * Colour sequences go through writeLocked, which shares the lock of the standard output writer
 * whatever descriptor it is given. Screens take another path: they are clamped or have their
 * styles closed, painted in the theme background, and in transparent mode have that background
 * swapped for the terminal's default.
 */
#include "ui/model/terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "base/ignore.h"
#include "tui/style/color.h"
#include "tui/style/paint.h"
#include "tui/style/style.h"
#include "tui/style/text.h"
#include "ui/model/clamp.h"
#include "ui/model/model.h"
#include "ui/theme/term_colors.h"
#include "ui/theme/theme_merge.h"

namespace lp::ui {

// The static is created once, on the first call, and later calls share it, so everyone takes the
// same lock.
std::shared_ptr<tui::TerminalWriter> terminalOutput() {
  static const auto writer = std::make_shared<tui::TerminalWriter>(STDOUT_FILENO);
  return writer;
}

namespace {
// A write may accept only part of the bytes, so the loop drops what was taken and sends the rest;
// an interrupted call is retried. After an error, part of the output may already be on the
// terminal.
Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(fmt::format("write: {}", std::strerror(errno)));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}
}  // namespace

// The lock spans all partial writes, so a frame can't land in the middle of an escape sequence.
Status writeLocked(int fd, std::string_view bytes) {
  auto lock = terminalOutput()->Lock();
  return writeAll(fd, bytes);
}

std::string terminalDefaultBg(std::string_view bg, bool transparent) {
  if (transparent || bg.empty()) return std::string(bg);
  std::string_view digits = bg;
  if (digits.front() == '#') digits.remove_prefix(1);
  if (digits.size() != 6) return std::string(bg);
  unsigned v = 0;
  for (char c : digits) {
    int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
            : std::isxdigit(static_cast<unsigned char>(c)) ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                                                           : -1;
    if (d < 0) return std::string(bg);
    v = v * 16 + static_cast<unsigned>(d);
  }
  // Blue steps up by one, except at ff, where it steps down so that no carry reaches green:
  // #1a1b26 becomes #1a1b27 and #0000ff becomes #0000fe. Input that isn't six hex digits was
  // returned unchanged above.
  v = (v & 0xff) == 0xff ? v - 1 : v + 1;
  return fmt::format("#{:06x}", v);
}

// A colour the theme leaves empty is missing from both strings, so the reset undoes only what was
// set.
std::pair<std::string, std::string> TerminalColorSequences(const std::string& theme, bool transparent) {
  larkkit::Theme t = isMatchOmarchy(theme) ? omarchyOrFallbackTheme() : ThemeByName(theme).first;
  std::string set, reset;
  if (!t.Fg.empty()) {
    set = "\x1b]10;" + t.Fg + "\a";
    reset = "\x1b]110\a";
  }
  std::string bg = terminalDefaultBg(t.Bg, transparent);
  if (bg.empty()) return {set, reset};
  set += "\x1b]11;" + bg + "\a";
  reset += "\x1b]111\a";
  return {set, reset};
}

tui::Cmd termColorsCmd(const Model& m, std::string fg, std::string bg, std::string device) {
  // Read here so that the closure doesn't touch the Model when it runs later.
  bool transparent = m.cfg.Display.Transparent;
  return [fg = std::move(fg), bg = std::move(bg), transparent, device = std::move(device)]() -> tui::Msg {
    // termColorSequence applies the same one-step nudge as terminalDefaultBg.
    std::string seq = termColorSequence(fg, bg, transparent);
    if (seq.empty()) return {};
    // O_NOCTTY keeps the open from making the device the controlling terminal, and O_CLOEXEC keeps
    // the descriptor out of programs started meanwhile.
    int fd = ::open(device.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {};
    LP_IGNORE(writeLocked(fd, seq), "the terminal colours are a nicety; the program runs on without them");
    ::close(fd);
    return {};
  };
}

// Renders one letter on the background and cuts out the parameters between the escape and the m.
// In true colour, #1a1b26 gives 48;2;26;27;38. Anything not starting with 48; gives an empty
// string, which transparentBackground takes as nothing to replace.
std::string themeBgParams(std::string_view bg) {
  static std::mutex mu;  // guards cache
  static std::map<std::string, std::string> cache;
  // The same colour renders differently under another colour profile, so the profile is part of
  // the key.
  std::string key = fmt::format("{}/{}", bg, static_cast<int>(tui::ColorProfile()));
  {
    std::lock_guard lock(mu);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  std::string out = tui::Style().Background(tui::Color(bg)).Render("x");
  std::string p;
  if (size_t esc = out.find("\x1b["); esc != std::string::npos) {
    size_t m = out.find('m', esc);
    if (m != std::string::npos && m >= esc + 3) {
      p = out.substr(esc + 2, m - esc - 2);
      if (p.size() < 3 || !p.starts_with("48;")) p.clear();
    }
  }
  // The lock isn't held while rendering, so two threads may both work out a key; they store the
  // same value.
  std::lock_guard lock(mu);
  cache[key] = p;
  return p;
}

std::string transparentBackground(std::string_view screen, std::string_view bg) {
  if (bg.empty()) return std::string(screen);
  std::string p = themeBgParams(bg);
  if (p.empty()) return std::string(screen);
  // The four patterns cover the background alone, first, last and in the middle of a sequence, so
  // other attributes survive: 1;48;2;26;27;38 becomes 1;49. The delimiters keep a match from
  // ending inside a longer number.
  const std::string pats[4] = {"\x1b[" + p + "m", "\x1b[" + p + ";", ";" + p + "m", ";" + p + ";"};
  const std::string reps[4] = {"\x1b[49m", "\x1b[49;", ";49m", ";49;"};
  std::string out;
  out.reserve(screen.size());
  for (size_t i = 0; i < screen.size();) {
    bool hit = false;
    for (int k = 0; k < 4; ++k) {
      if (screen.substr(i, pats[k].size()) == pats[k]) {
        out += reps[k];
        i += pats[k].size();
        hit = true;
        break;
      }
    }
    if (!hit) out.push_back(screen[i++]);
  }
  return out;
}

namespace {

// finishView after the clamp.
std::string paintView(const Model& m, std::string out) {
  const std::string& bg = m.styles.Theme.Bg;
  tui::Style fill = tui::Style().Width(m.width).Height(m.height);
  if (!bg.empty()) fill = fill.Background(tui::Color(bg));
  if (m.width > 1 && m.height > 0 && out.find_first_of("\t\r") == std::string::npos) {
    // The clamped lines fill the screen exactly, so the fill's Render would
    // only colour each of them (it rewrites tabs and carriage returns).
    const std::string prefix = fill.Prefix();
    std::string painted;
    painted.reserve(out.size() + out.size() / 8);
    size_t row = 0;
    for (auto line : tui::SplitLines(out)) {
      if (row++ > 0) painted += '\n';
      painted += tui::detail::Paint(line, prefix);
    }
    out = std::move(painted);
  } else {
    out = fill.Render(out);
  }
  // Must follow the fill, which puts the theme background into every line; swapped earlier, that
  // colour would come back.
  if (m.cfg.Display.Transparent) out = transparentBackground(out, bg);
  return out;
}

}  // namespace

std::string finishView(const Model& m, std::string_view screen) {
  return paintView(m, clampView(screen, m.width, m.height, m.styles.Theme.Bg));
}

// Painting a line doesn't pad it, so a line that is too short would leave cells without the
// background.
std::string finishExactView(const Model& m, std::string_view screen) {
  return paintView(m, closeStyledLines(screen));
}

}  // namespace lp::ui
