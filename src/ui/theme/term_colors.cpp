/*
 * Builds the escape sequence for the terminal's default colours and wraps it in a command that
 * writes it out. Both colours pass through hexOnly before they enter the sequence. The command
 * owns copies of its arguments, and it builds and writes the sequence only when it is run.
 */
#include "ui/theme/term_colors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "ui/theme/color.h"

namespace lp::ui {

namespace {

// The colour as "#rrggbb" when it is six hex digits (with or without "#").
std::string hexOnly(std::string_view c) {
  std::string_view digits = c;
  if (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  if (digits.size() != 6 || !hexToRGB(digits).OK) return "";
  return "#" + std::string(digits);
}

}  // namespace

std::string termColorSequence(std::string_view fg, std::string_view bg, bool transparent) {
  std::string f = hexOnly(fg), b = hexOnly(bg);
  if (!b.empty() && !transparent) {
    unsigned v = static_cast<unsigned>(std::stoul(b.substr(1), nullptr, 16));
    // For example, #1e1e2e becomes #1e1e2f and #ffffff becomes #fffffe. Stepping down at 0xff
    // keeps the addition from carrying into the green byte.
    v = (v & 0xff) == 0xff ? v - 1 : v + 1;
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%06x", v & 0xffffffu);
    b = buf;
  }
  std::string out;
  if (!f.empty()) out += "\x1b]10;" + f + "\a";
  if (!b.empty()) out += "\x1b]11;" + b + "\a";
  return out;
}

tui::Cmd termColorsCmd(std::string fg, std::string bg, bool transparent, std::string device) {
  return [fg = std::move(fg), bg = std::move(bg), transparent, device = std::move(device)]() -> tui::Msg {
    std::string seq = termColorSequence(fg, bg, transparent);
    if (seq.empty()) return {};
    int fd = ::open(device.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {};
    size_t off = 0;
    // A write may take only part of the sequence, so the loop resumes at the offset; an error or a
    // zero count ends it silently.
    while (off < seq.size()) {
      ssize_t n = ::write(fd, seq.data() + off, seq.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::close(fd);
    return {};
  };
}

}  // namespace lp::ui
