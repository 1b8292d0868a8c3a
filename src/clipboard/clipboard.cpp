#include "clipboard/clipboard.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/fs.h"
#include "base/process.h"

namespace lp::clipboard {

namespace {

struct Tool {
  const char* program;
  std::vector<std::string> args;
};

const std::vector<Tool>& CopyTools() {
  static const std::vector<Tool> t = {
      {"wl-copy", {}},
      {"xclip", {"-selection", "clipboard"}},
      {"xsel", {"--clipboard", "--input"}},
      {"pbcopy", {}},
  };
  return t;
}

const std::vector<Tool>& PasteTools() {
  static const std::vector<Tool> t = {
      {"wl-paste", {"--no-newline"}},
      {"xclip", {"-selection", "clipboard", "-out"}},
      {"xsel", {"--clipboard", "--output"}},
      {"pbpaste", {}},
  };
  return t;
}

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

// Runs a copy tool with text as its standard input and waits for the tool
// itself only. X11 tools such as xclip leave a child behind that serves the
// selection and keeps any inherited pipe open, so the tool's output goes
// to /dev/null and its input comes from an anonymous file, never a pipe.
Status RunCopyTool(const std::string& exe, const Tool& tool, std::string_view text) {
  int in = ::memfd_create("lark-clipboard", MFD_CLOEXEC);
  if (in < 0) return Fail(SysError("memfd_create", "", errno));
  if (auto st = WriteAllFd(in, text); !st) {
    ::close(in);
    return st;
  }
  ::lseek(in, 0, SEEK_SET);
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), tool.args.begin(), tool.args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
    ::close(in);
    return Fail(SysError("pipe", "", errno));
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(in), ::close(status_pipe[0]), ::close(status_pipe[1]);
    return Fail(SysError("fork", "", e));
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(in, 0);
    if (devnull >= 0) ::dup2(devnull, 1), ::dup2(devnull, 2);
    ::execv(exe.c_str(), cargv.data());
    int e = errno;
    (void)!::write(status_pipe[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(in);
  ::close(status_pipe[1]);
  int exec_errno = 0;
  ssize_t n;
  do n = ::read(status_pipe[0], &exec_errno, sizeof exec_errno);
  while (n < 0 && errno == EINTR);
  ::close(status_pipe[0]);
  int ws = 0;
  while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  if (n == sizeof exec_errno && exec_errno != 0) return Fail(SysError("exec", exe, exec_errno));
  if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) return Fail(tool.program + std::string(": failed"));
  return Ok();
}

}  // namespace

Writer fallbackWriter = [](std::string_view bytes) { return WriteAllFd(2, bytes); };

std::function<Result<std::string>(const std::string& name)> lookPath = [](const std::string& name) {
  return LookPath(name);
};

std::string OSC52(std::string_view text) {
  std::string b64(4 * ((text.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  b64.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return "\x1b]52;c;" + b64 + "\x07";
}

Status Copy(std::string_view text) { return CopyTo(text, fallbackWriter); }

Status CopyTo(std::string_view text, const Writer& fallback) {
  for (const auto& tool : CopyTools()) {
    auto exe = lookPath(tool.program);
    if (!exe) continue;
    if (RunCopyTool(*exe, tool, text)) return Ok();
  }
  auto st = fallback ? fallback(OSC52(text)) : Status(Fail("no fallback writer"));
  if (!st) return FailWrap("no clipboard tool found and OSC 52 fallback failed", st.error());
  return Ok();
}

Result<std::string> Read() {
  for (const auto& tool : PasteTools()) {
    auto exe = lookPath(tool.program);
    if (!exe) continue;
    std::vector<std::string> argv{*exe};
    argv.insert(argv.end(), tool.args.begin(), tool.args.end());
    auto r = RunCommand(Context::Background(), argv);
    if (r && r->ok()) return std::move(r->out);
  }
  return Fail("no clipboard tool found (wl-paste/xclip/xsel/pbpaste)");
}

}  // namespace lp::clipboard
