/*
 * Appends one timestamped line of text per logged event to a size-limited file. The text is built
 * first, then the file is opened, written once and closed again, so no descriptor outlives a call.
 * Rotation happens only while opening, under a process-wide lock. Failures to open or write end
 * here and never reach the code that logs.
 */
#include "ui/sync/fetch_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/gotext.h"
#include "config/config.h"

namespace lp::ui {

namespace {
std::mutex& fetchLogMutex() {
  static std::mutex mu;
  return mu;
}
}  // namespace

Result<int> openFetchLogAt(const std::string& path) {
  std::lock_guard lock(fetchLogMutex());
  struct stat st {};
  // Checked before the open, so the descriptor belongs to the new file after a rotation. A file of
  // exactly the limit stays, and the rename replaces an earlier ".1". Without the lock, two
  // threads could both see the old size, and the second would move the fresh file over the full
  // one.
  if (::stat(path.c_str(), &st) == 0 && st.st_size > kFetchLogLimit) {
    // A failed rotation only means the file grows on.
    (void)std::rename(path.c_str(), (path + ".1").c_str());
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(SysError("open", path, errno));
  return fd;
}

Result<int> openFetchLog() {
  auto path = config::LogPath();
  if (!path) return std::unexpected(path.error());
  return openFetchLogAt(*path);
}

std::string fetchLogPrefix(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0: 126 and 11 print as 2026/12.
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string compactDuration(std::chrono::nanoseconds d) {
  // Rounds to the nearest millisecond: 12.6 ms becomes 13 ms, 0.4 ms becomes 0.
  auto ms = std::chrono::round<std::chrono::milliseconds>(d);
  return FormatDuration(ms);
}

std::string fetchLogText(const std::string& account, const std::string& mailbox, int msgs,
                         std::chrono::nanoseconds connect, std::chrono::nanoseconds fetch,
                         std::chrono::nanoseconds total, const std::optional<Error>& err) {
  // With an error, msgs is ignored.
  if (err) {
    return fmt::format("fetch\taccount={} mailbox={} connect={} fetch={} total={} error={}", account, mailbox,
                       compactDuration(connect), compactDuration(fetch), compactDuration(total), Quote(err->text()));
  }
  return fmt::format("fetch\taccount={} mailbox={} msgs={} connect={} fetch={} total={}", account, mailbox, msgs,
                     compactDuration(connect), compactDuration(fetch), compactDuration(total));
}

void appendFetchLog(const std::string& text) {
  auto fd = openFetchLog();
  if (!fd) return;
  // Prefix, text and line feed go out in one write on an O_APPEND descriptor, which keeps lines of
  // concurrent callers from mixing.
  std::string line = fetchLogPrefix(std::chrono::system_clock::now()) + text + "\n";
  // A line that cannot be written is skipped: the log is a diagnostic aid.
  ssize_t n = ::write(*fd, line.data(), line.size());
  (void)n;
  ::close(*fd);
}

void logFetch(const std::string& account, const std::string& mailbox, int msgs, std::chrono::nanoseconds connect,
              std::chrono::nanoseconds fetch, std::chrono::nanoseconds total, const std::optional<Error>& err) {
  appendFetchLog(fetchLogText(account, mailbox, msgs, connect, fetch, total, err));
}

}  // namespace lp::ui
