// A user's machine for tests of what a plugin can reach: the client's
// files (a configuration holding a password), a private session bus
// listening on a path and on an abstract socket, a keychain on that bus
// holding the account password, a GnuPG home with two keys (one protected
// by a passphrase) and its running agent, and a file of another user.
// Everything belongs to the user the world is made for: the test's own,
// or (when the test runs as root) a throwaway ordinary user made for it
// and removed with the world. Commands run as that user, with its
// environment, so that the shipped binary starts plugins as it would for
// them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/process.h"

namespace lp::test {

enum class WorldUser {
  Self,      // whoever runs the test (root in CI)
  Ordinary,  // a user without privilege: one made for the test when it runs as root, else the test's own
};

class PluginWorld {
 public:
  // The account password stored in the keychain and in config.toml.
  static constexpr const char* kKeychainSecret = "keychain-secret-3f9a";
  static constexpr const char* kConfigSecret = "config-secret-7c21";
  // The passphrase of the protected key.
  static constexpr const char* kPassphrase = "locked-passphrase-51";
  // What the other user's file holds.
  static constexpr const char* kOtherSecret = "other-user-secret-9d";

  // Builds the world for `who`; null with the reason in *why when it cannot
  // be made here (a tool missing, no way to become another user).
  static std::unique_ptr<PluginWorld> Make(WorldUser who, std::string* why);
  ~PluginWorld();
  PluginWorld(const PluginWorld&) = delete;
  PluginWorld& operator=(const PluginWorld&) = delete;

  const std::string& user() const { return user_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  bool root() const { return uid_ == 0; }

  // The user's own directory (0700) holding all of the below.
  const std::string& base() const { return base_; }
  std::string home() const { return base_ + "/home"; }                    // HOME
  std::string configDir() const { return home() + "/.config/larkpost"; }  // config.toml, plugins/
  std::string config() const { return configDir() + "/config.toml"; }
  std::string plugins() const { return configDir() + "/plugins"; }
  std::string dataDir() const { return home() + "/.local/share/larkpost"; }
  std::string tmp() const { return base_ + "/tmp"; }      // TMPDIR
  std::string runtime() const { return base_ + "/run"; }  // XDG_RUNTIME_DIR
  std::string gnupg() const { return base_ + "/gnupg"; }  // GNUPGHOME
  std::string agentSocket() const { return gnupg() + "/S.gpg-agent"; }
  std::string busPath() const { return runtime() + "/bus"; }    // the bus's socket file
  const std::string& busAbstract() const { return abstract_; }  // its abstract name (no leading NUL)
  std::string busAddress() const { return "unix:path=" + busPath(); }
  std::string keyringControl() const { return runtime() + "/keyring/control"; }
  // A file of another user, readable by everyone on the host.
  std::string otherFile() const { return other_ + "/notes.txt"; }
  // The two keys' fingerprints and addresses.
  const std::string& openKey() const { return open_fpr_; }
  const std::string& lockedKey() const { return locked_fpr_; }
  static constexpr const char* kOpenAddress = "open@example.org";
  static constexpr const char* kLockedAddress = "locked@example.org";

  // The user's environment: HOME, USER, LOGNAME, PATH, LANG, TMPDIR, the
  // XDG directories, DBUS_SESSION_BUS_ADDRESS and GNUPGHOME (and the
  // sanitizers' options of the test, when set).
  std::vector<std::string> Env() const;

  // Runs argv as the user with Env() and `extra` ("NAME=value", added or
  // replacing), standard input `in`, in `dir` (the home when empty).
  Result<RunResult> Run(const std::vector<std::string>& argv, const std::vector<std::string>& extra = {},
                        std::optional<std::string> in = std::nullopt,
                        std::chrono::seconds timeout = std::chrono::seconds(90)) const;
  // The same as one shell command line (for tmux).
  std::string CommandLine(const std::vector<std::string>& argv, const std::vector<std::string>& extra = {}) const;

  // Writes a file as the user would (theirs, with this mode), parent
  // directories made.
  Status Write(const std::string& path, const std::string& text, int mode = 0644) const;
  // A plugin folder under plugins(): plugin.toml from `manifest` and an
  // executable `run` holding `script`; gives the folder.
  Result<std::string> WritePlugin(const std::string& id, const std::string& manifest,
                                  const std::string& script) const;

 private:
  PluginWorld() = default;
  Status Build(WorldUser who);
  // argv as the user (setpriv when another user), nothing of our environment.
  std::vector<std::string> AsUser(const std::vector<std::string>& argv, const std::vector<std::string>& extra) const;

  std::string user_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool made_user_ = false;
  std::string base_, other_, abstract_;
  std::string open_fpr_, locked_fpr_;
  std::vector<int> pids_;  // the daemons started for the world
};

// Shell-quotes one word.
std::string ShellQuote(const std::string& s);

}  // namespace lp::test
