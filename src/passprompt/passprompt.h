// A graphical password dialog (zenity or kdialog) for sessions that have a
// display and are not remote.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/process.h"

namespace lp::passprompt {

inline const ErrorKind kNoDialog{"no graphical password dialog available"};
inline const ErrorKind kCanceled{"password entry canceled"};

struct Dialog {
  std::string Name;  // "zenity" or "kdialog"
  std::string Path;  // where it was found on the search path
};

// How a dialog is found and how long it may stay open.
struct Options {
  LookPathFunc LookPath = lp::LookPath;
  std::chrono::milliseconds Timeout = std::chrono::minutes(5);
};

// The dialog to use: none over SSH (SSH_CONNECTION, SSH_TTY or SSH_CLIENT
// set), none without WAYLAND_DISPLAY or DISPLAY, else the first of zenity,
// kdialog that is installed.
std::optional<Dialog> find(const Options& opts = {});

// The arguments of a dialog program for a title and a prompt.
std::vector<std::string> dialogArgs(const std::string& name, const std::string& title, const std::string& prompt);

// Shows the dialog and returns the password without its trailing line
// end. Errors: kNoDialog, kCanceled (Cancel, or an empty entry),
// "<dialog>: password dialog timed out", "<dialog>: could not show the
// password dialog".
Result<std::string> Ask(const std::string& title, const std::string& prompt, const Options& opts = {});

// Overwrites bytes with zeros (not optimised away).
void wipe(std::span<char> bytes);

}  // namespace lp::passprompt
