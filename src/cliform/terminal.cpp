#include "cliform/terminal.h"

#include <fcntl.h>
#include <unistd.h>

namespace lp::cliform {

// Built in place: a moved-from temporary would close the descriptor.
Terminal::Terminal(int fd) : fd_(new Owned{fd}) {}

Terminal::Owned::~Owned() {
  if (fd >= 0) ::close(fd);
}

Result<Terminal> OpenTerminal(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Fail(kNoTerminal);
  Terminal t(fd);
  if (::isatty(fd) != 1) return Fail(kNotATerminal);  // t closes it
  return t;
}

}  // namespace lp::cliform
