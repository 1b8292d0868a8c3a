// A GnuPG home of the test's own with two keys and a real gpg-agent: Ann's
// (ed25519 with a cv25519 subkey, no passphrase) and Bob's (ed25519 with a
// cv25519 subkey, passphrase kPassphrase). The agent's pinentry is a script
// that writes every invocation (its terminal, its options, its texts) to a
// log and answers the fixed passphrase, so a test sees when, where and with
// what text a passphrase was asked.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"
#include "support/testsupport.h"

namespace lp::test {

class TestGnuPG {
 public:
  static constexpr const char* kPassphrase = "correct horse 42";

  static bool Available() { return ::access("/usr/bin/gpg", X_OK) == 0 && ::access("/usr/bin/gpgconf", X_OK) == 0; }

  // Makes the home under dir; "" when all went well, else what failed.
  std::string Build(const std::string& dir) {
    home_ = dir + "/gnupg";
    log_ = dir + "/pinentry.log";
    if (!EnsureDir(home_, 0700)) return "mkdir";
    WriteTextFile(dir + "/pinentry", "#!/bin/sh\n"
                                     "log='" + log_ + "'\n"
                                     "echo \"start tty=$(tty 2>/dev/null)\" >> \"$log\"\n"
                                     "echo 'OK ready'\n"
                                     "while IFS= read -r line; do\n"
                                     "  echo \"$line\" >> \"$log\"\n"
                                     "  case \"$line\" in\n"
                                     "    GETPIN*) if [ -e '" + dir + "/pinentry.cancels' ]; then\n"
                                     "        echo 'ERR 83886179 Operation cancelled'\n"
                                     "      else echo 'D " + std::string(kPassphrase) + "'; echo OK; fi;;\n"
                                     "    BYE*) echo OK; exit 0;;\n"
                                     "    *) echo OK;;\n"
                                     "  esac\n"
                                     "done\n",
                  0755);
    WriteTextFile(home_ + "/gpg-agent.conf", "pinentry-program " + dir + "/pinentry\nallow-loopback-pinentry\n", 0600);
    if (!Gpg({"--passphrase", "", "--quick-gen-key", "Ann <ann@example.org>", "ed25519", "sign,cert", "never"}) ||
        !Gpg({"--passphrase", "", "--quick-add-key", Fingerprint("ann@example.org"), "cv25519", "encr", "never"}) ||
        !Gpg({"--passphrase", kPassphrase, "--quick-gen-key", "Bob <bob@example.org>", "ed25519", "sign,cert",
              "never"}) ||
        !Gpg({"--passphrase", kPassphrase, "--quick-add-key", Fingerprint("bob@example.org"), "cv25519", "encr",
              "never"})) {
      return "generate the keys: " + last_err_;
    }
    // Nothing cached, no pinentry yet.
    Gpgconf({"--reload", "gpg-agent"});
    ::unlink(log_.c_str());
    return "";
  }

  ~TestGnuPG() {
    if (!home_.empty()) Gpgconf({"--kill", "all"});
  }

  const std::string& home() const { return home_; }
  // From now on the prompt is cancelled as a user would close it.
  void CancelPrompts() { WriteTextFile(DirName(home_) + "/pinentry.cancels", ""); }
  std::string PinentryLog() const { return ReadFile(log_).value_or(""); }
  // Nothing cached, no prompt logged, prompts answered again.
  void ForgetPassphrases() {
    Gpgconf({"--reload", "gpg-agent"});
    ::unlink(log_.c_str());
    ::unlink((DirName(home_) + "/pinentry.cancels").c_str());
  }

  std::string Fingerprint(const std::string& who) {
    auto r = Run({"gpg", "--batch", "--with-colons", "--list-keys", who});
    for (const auto& line : Lines(r.Out))
      if (line.starts_with("fpr:")) return Field(line, 9);
    return "";
  }
  // The keygrips of the key's primary key and subkey, in that order.
  std::vector<std::string> Keygrips(const std::string& who) {
    std::vector<std::string> out;
    auto r = Run({"gpg", "--batch", "--with-colons", "--with-keygrip", "--list-keys", who});
    for (const auto& line : Lines(r.Out))
      if (line.starts_with("grp:")) out.push_back(Field(line, 9));
    return out;
  }
  // The names of the private key files the agent holds.
  std::string PrivateKeys() const {
    std::string out;
    auto r = Run({"ls", home_ + "/private-keys-v1.d"});
    return r.Out;
  }

  RunResult Run(const std::vector<std::string>& argv, const std::string& input = "", const std::string& home = "") const {
    RunOptions o;
    o.Env = {"GNUPGHOME=" + (home.empty() ? home_ : home)};
    if (!input.empty()) o.StdinData = input;
    auto r = RunCommand(Context::Background().WithTimeout(std::chrono::seconds(60)), argv, o);
    return r ? *r : RunResult{};
  }

 private:
  bool Gpg(std::vector<std::string> args) {
    std::vector<std::string> argv = {"gpg", "--batch", "--pinentry-mode", "loopback"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = Run(argv);
    last_err_ = r.Err;
    return r.ok();
  }
  void Gpgconf(std::vector<std::string> args) const {
    args.insert(args.begin(), "gpgconf");
    Run(args);
  }
  static std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> out;
    size_t pos = 0;
    for (size_t nl; (nl = s.find('\n', pos)) != std::string::npos; pos = nl + 1) out.push_back(s.substr(pos, nl - pos));
    return out;
  }
  static std::string Field(const std::string& line, int n) {
    size_t pos = 0;
    for (int i = 0; i < n; ++i) {
      pos = line.find(':', pos);
      if (pos == std::string::npos) return "";
      ++pos;
    }
    return line.substr(pos, line.find(':', pos) - pos);
  }

  std::string home_, log_, last_err_;
};

// Runs fn in a child process that gave up root for the user nobody, with
// dir (made nobody's) as its own; gives what fn returned, or a text that
// begins "skip: " when the test cannot be made so, or a failure.
inline std::string RunAsNobody(const std::string& dir, const std::function<std::string()>& fn) {
  if (::geteuid() != 0) return "skip: the test runs unprivileged already";
  struct passwd* pw = ::getpwnam("nobody");
  if (!pw) return "skip: no user nobody";
  if (::chown(dir.c_str(), pw->pw_uid, pw->pw_gid) != 0) return "chown " + dir + " failed";
  int report[2];
  if (::pipe(report) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(report[0]);
    std::string text;
    if (::setgroups(0, nullptr) != 0 || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0) {
      text = "could not become nobody\n";
    } else {
      // As a process started by that user would be: its /proc entries are its own.
      ::prctl(PR_SET_DUMPABLE, 1);
      text = ::access(dir.c_str(), W_OK | X_OK) != 0 ? "skip: nobody cannot reach " + dir : fn();
    }
    (void)!::write(report[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  char buf[4096];
  for (ssize_t k; (k = ::read(report[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(k));
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "the child failed\n";
  return text;
}

}  // namespace lp::test
