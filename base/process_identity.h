// Which process holds a piece of shared state (an outbox entry being sent),
// written so that another process can later tell whether that one still
// runs: the host name, the process id and the process's start time.
#pragma once

#include <string>
#include <string_view>

namespace lp {

// "host pid start" of this process, worked out once.
std::string ProcessIdentity();
// The same of another running process; '' when it runs no more or cannot be
// read.
std::string ProcessIdentityOf(int pid);

// True only when the identity names a process of this host that has ended:
// its pid is free, is a zombie, or now belongs to a process that started at
// another time. An empty or malformed identity, one of another host, or one
// whose process cannot be looked at is not known to be gone: false.
bool ProcessGone(std::string_view identity);

}  // namespace lp
