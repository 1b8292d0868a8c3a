/*
 * Copies and pastes through whichever command-line clipboard tool works first, trying them in a
 * fixed order. A tool that is absent or fails just passes the turn to the next one. When none
 * succeeds, copying falls back to an OSC 52 escape sequence handed to the caller's writer, whereas
 * reading has no fallback and returns an error.
 */
#include "clipboard/clipboard.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/fs.h"
#include "base/process.h"

namespace lp::clipboard {

namespace {

struct Tool {
  const char* Program;
  std::vector<std::string> Args;
};

// The order is the order of preference: Wayland, then the two X11 tools, then macOS.
const std::vector<Tool>& CopyTools() {
  static const std::vector<Tool> t = {
      {"wl-copy", {}},
      {"xclip", {"-selection", "clipboard"}},
      {"xsel", {"--clipboard", "--input"}},
      {"pbcopy", {}},
  };
  return t;
}

// wl-paste would otherwise append a line feed that was never in the clipboard.
const std::vector<Tool>& PasteTools() {
  static const std::vector<Tool> t = {
      {"wl-paste", {"--no-newline"}},
      {"xclip", {"-selection", "clipboard", "-out"}},
      {"xsel", {"--clipboard", "--output"}},
      {"pbpaste", {}},
  };
  return t;
}

// write may accept only part of the data, so the loop drops what was taken and continues; a call
// interrupted by a signal is repeated.
Status WriteAllFd(int fd, std::string_view b) {
  while (!b.empty()) {
    ssize_t n = ::write(fd, b.data(), b.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("write", "", errno));
    }
    b.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

}  // namespace

Status WriteStderr(std::string_view bytes) { return WriteAllFd(2, bytes); }

std::string OSC52(std::string_view text) {
  // Base64 turns each started group of three bytes into four characters: 5 bytes give 4 * (7 / 3)
  // = 8. The NUL that EVP_EncodeBlock adds falls on the string's own terminator.
  std::string b64(4 * ((text.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  b64.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return "\x1b]52;c;" + b64 + "\x07";
}

Status Copy(std::string_view text, const Options& opts) { return CopyTo(text, opts.Fallback, opts.LookPath); }

Status CopyTo(std::string_view text, const Writer& fallback, const LookPathFunc& lookPath) {
  for (const auto& tool : CopyTools()) {
    auto exe = lookPath(tool.Program);
    if (!exe) continue;
    // Only the tool itself is waited for: X11 tools such as xclip leave a
    // helper behind that serves the selection.
    std::vector<std::string> argv{*exe};
    argv.insert(argv.end(), tool.Args.begin(), tool.Args.end());
    StartOptions opts;
    // The text travels on standard input, so it is not bound by the argument length limit and does
    // not show in the process list.
    opts.StdinData = std::string(text);
    auto child = Start(argv, opts);
    if (child && child->Wait()) return Ok();
  }
  // Success here means only that the writer took the sequence; the terminal does not confirm that
  // it set the clipboard.
  LP_TRY_WRAP(fallback ? fallback(OSC52(text)) : Status(Fail("no fallback writer")),
              "no clipboard tool found and OSC 52 fallback failed");
  return Ok();
}

Result<std::string> Read(const Options& opts) {
  for (const auto& tool : PasteTools()) {
    auto exe = opts.LookPath(tool.Program);
    if (!exe) continue;
    std::vector<std::string> argv{*exe};
    argv.insert(argv.end(), tool.Args.begin(), tool.Args.end());
    auto r = RunCommand(Context::Background(), argv);
    // Output counts only after a successful exit, so a failing tool's partial output is never
    // returned as clipboard text.
    if (r && r->ok()) return std::move(r->Out);
  }
  return Fail("no clipboard tool found (wl-paste/xclip/xsel/pbpaste)");
}

}  // namespace lp::clipboard
