// Opening URLs and local files in the desktop's browser.
//
// The configured `display.browser` command, trimmed, is the program (taken
// whole, never split into words); otherwise the system's opener: xdg-open
// (linux), open (darwin), rundll32 url.dll,FileProtocolHandler (windows).
// Other systems, FreeBSD included, have no opener. The target is always one
// argument of its own and no shell is involved; a target that starts with
// "-" is refused so that it can never turn into an option of the opener.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/process.h"

namespace lp::browser {

inline const ErrorKind kEmptyTarget{"browser target is empty"};

struct Invocation {
  std::string Program;
  std::vector<std::string> Args;
};

// A started program; wait() blocks until it ends and gives its outcome (a
// non-zero exit status is an error). Safe to call from another thread.
struct Started {
  std::function<Status()> wait;
};

// Starts a program by its resolved path without waiting for it.
using StartFunc = std::function<Result<Started>(const std::string& path, const std::vector<std::string>& args)>;
// Starts the program in a session of its own, away from our terminal.
Result<Started> StartDetached(const std::string& path, const std::vector<std::string>& args);

// How an opener is found and started; the defaults act on this system
// (tests give fakes).
struct Launcher {
  LookPathFunc LookPath = lp::LookPath;
  StartFunc Start = StartDetached;
};

// The system name the program was built for ("linux", "darwin", "freebsd",
// ...), as the openers and the updater's asset names spell it.
std::string RuntimeOS();

// The opener for `system` (see above). Errors: "browser target is empty",
// "opening a browser is unsupported on <system>", and a refusal of targets
// that start with "-".
Result<Invocation> Command(const std::string& system, const std::string& configured, const std::string& target);

// Starts the opener without waiting for it; only a failure to start is an
// error. The finished program is reaped in the background.
Status Open(const std::string& configured, const std::string& target, const Launcher& launcher = {});

// Starts the opener for a local file and waits up to 2 s: an exit within
// that time gives its outcome; a program still running counts as success
// and is left running.
Status OpenLocalFile(const std::string& configured, const std::string& path, const Launcher& launcher = {});

}  // namespace lp::browser
