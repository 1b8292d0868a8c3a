// The fetch log: one line per folder fetch, IDLE event or folder-list
// refresh, in fetch.log beside the configuration (rotated to fetch.log.1
// past 5 MiB).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

namespace lp::ui {

inline constexpr int64_t kFetchLogLimit = 5 * 1024 * 1024;

// Rotates the file when it is past the limit and opens it for appending
// (mode 0600); the descriptor, which the caller closes.
Result<int> openFetchLog();
// The same for a given path (tests).
Result<int> openFetchLogAt(const std::string& path);

// "2026/12/15 14:03:07 " in local time.
std::string fetchLogPrefix(std::chrono::system_clock::time_point now);
// A duration rounded to the millisecond: 0s, 12ms, 1.5s, 2m3.25s.
std::string compactDuration(std::chrono::nanoseconds d);

// The text after the prefix: "fetch\taccount=... msgs=N connect=..." or,
// with an error, "... error=\"...\"" (without msgs).
std::string fetchLogText(const std::string& account, const std::string& mailbox, int msgs,
                         std::chrono::nanoseconds connect, std::chrono::nanoseconds fetch,
                         std::chrono::nanoseconds total, const std::optional<Error>& err);

// Appends one line (prefix, text, line feed); nothing when the file cannot
// be opened or written. Error texts are expected already redacted.
void appendFetchLog(const std::string& text);
void logFetch(const std::string& account, const std::string& mailbox, int msgs, std::chrono::nanoseconds connect,
              std::chrono::nanoseconds fetch, std::chrono::nanoseconds total, const std::optional<Error>& err);

}  // namespace lp::ui
