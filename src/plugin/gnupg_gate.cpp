/*
 * Serves a unix socket to a plugin and relays Assuan lines between it and gpg-agent, refusing what
 * the classifier does not list. Start opens the socket and an acceptor thread; a connection within
 * the limits gets a worker that connects to the agent, sends the session options and then loops
 * over the plugin's lines. A forwarded command is answered up to its final OK or ERR before the
 * next line is taken. Connections share one State: counters, cancellation and the refusal log
 * under mu, the keygrip map under uid_mu. Stop must join the threads before the State goes.
 */
#include "plugin/gnupg_gate.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/context.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/xdg.h"

namespace lp::plugin {

namespace {

constexpr size_t kMaxLine = 1000;                 // Assuan's line, without the line feed
constexpr size_t kMaxInquireData = 64 << 10;      // what a plugin may answer to one INQUIRE
constexpr size_t kMaxAgentData = 1 << 20;         // what the agent may answer to one command
constexpr int kMaxConnections = 64;               // per gate (one call)
constexpr int kMaxOpenConnections = 4;            // at once
constexpr int kMaxCommands = 2000;                // per connection
constexpr size_t kMaxGrips = 64;                  // in one HAVEKEY
constexpr auto kGpgconfTimeout = std::chrono::seconds(10);

std::string UpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool IsHex(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// A keygrip is 20 bytes written as 40 hex digits, in either case.
bool IsGrip(std::string_view s) { return s.size() == 40 && IsHex(s); }

bool IsPlainToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' ||
           c == '=' || c == '.';
  });
}

// The words of a command line split at single blanks; nothing when the line
// holds a control character, a leading or doubled blank (the agent splits
// at tabs too, and nothing here needs them).
std::optional<std::vector<std::string_view>> Words(std::string_view line) {
  for (unsigned char c : line)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  std::vector<std::string_view> out;
  size_t pos = 0;
  // The bound is <= so that a trailing blank is caught: for "NOP " pos ends at 4, the size, the
  // next word is empty and the line is refused. An empty line fails the same way on the first
  // round.
  while (pos <= line.size()) {
    size_t sp = line.find(' ', pos);
    if (sp == std::string_view::npos) sp = line.size();
    if (sp == pos) return std::nullopt;
    out.push_back(line.substr(pos, sp - pos));
    pos = sp + 1;
  }
  return out;
}

// Splits at tabs too, unlike Words, so a line that Words turns down still gives a short name for
// the refusal log. An empty line gives an empty word.
std::string WordOf(std::string_view line) {
  size_t end = line.find_first_of(" \t");
  return UpperASCII(line.substr(0, end == std::string_view::npos ? line.size() : end));
}

std::string PercentUnescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A "%" without two hex digits after it is kept as it stands: "%2" and "%zz" come out
    // unchanged, "%2F" becomes "/".
    if (s[i] == '%' && i + 2 < s.size() && IsHex(s.substr(i + 1, 2))) {
      out += static_cast<char>(std::strtol(std::string(s.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<std::string> SplitOn(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t pos = 0;
  // Empty fields are kept, so positions hold: "a::b" gives "a", "" and "b". The text after the
  // last separator is added below, hence even an empty input gives one field.
  for (size_t i; (i = s.find(sep, pos)) != std::string_view::npos; pos = i + 1) out.emplace_back(s.substr(pos, i - pos));
  out.emplace_back(s.substr(pos));
  return out;
}

// A field of gpg's colon listing: "\xHH" stands for a byte; control
// characters become blanks.
std::string ColonUnescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && IsHex(s.substr(i + 2, 2))) {
      c = static_cast<unsigned char>(std::strtol(std::string(s.substr(i + 2, 2)).c_str(), nullptr, 16));
      i += 3;
    }
    // The check comes after the decoding, so an escaped line feed ("\x0a") also turns into a blank
    // and a user id cannot add lines to the prompt.
    out += c < 0x20 || c == 0x7f ? ' ' : static_cast<char>(c);
  }
  return out;
}

// A socket stream read line by line and written whole, both bounded by the
// gate's stop (a wake pipe that becomes readable once, for good).
class Link {
 public:
  Link(int fd, int wake) : fd_(fd), wake_(wake) {}
  ~Link() {
    if (fd_ >= 0) ::close(fd_);
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // One line without its line feed. Fails when the peer closed, the line
  // is longer than Assuan allows, the gate stops, or (when given) `watch`
  // hung up meanwhile.
  Result<std::string> ReadLine(int watch = -1) {
    for (;;) {
      // One recv may bring several lines or part of one. Whole lines are served from the buffer
      // first, and the rest stays in it for the next call.
      if (size_t nl = buf_.find('\n'); nl != std::string::npos) {
        if (nl > kMaxLine) return Fail("line too long");
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      // Without a line feed yet, the buffer may hold at most kMaxLine bytes, so a peer that never
      // ends its line cannot make it grow without bound.
      if (buf_.size() > kMaxLine) return Fail("line too long");
      // POLLRDHUP reports that the watched peer closed its side, without reading anything it has
      // sent. Without a watch only the first two entries are polled.
      pollfd p[3] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}, {watch, POLLRDHUP, 0}};
      int n = ::poll(p, watch >= 0 ? 3 : 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail("poll failed");
      }
      // Looked at before the data, so that a stop wins over a peer that keeps sending.
      if (p[1].revents) return Fail("the gate stopped");
      if (watch >= 0 && p[2].revents) return Fail("the plugin went away");
      if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        char chunk[4096];
        ssize_t k = ::recv(fd_, chunk, sizeof chunk, 0);
        if (k < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // Zero bytes mean the peer closed; an unfinished line left in the buffer is dropped with
        // the failure.
        if (k <= 0) return Fail("closed");
        buf_.append(chunk, static_cast<size_t>(k));
      }
    }
  }

  Status Write(std::string_view line) {
    std::string data(line);
    data += '\n';
    size_t off = 0;
    while (off < data.size()) {
      // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE for the whole
      // process. MSG_DONTWAIT keeps a full socket buffer from blocking here; the wait happens in
      // the poll below, where the stop is seen too.
      ssize_t k = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (k > 0) {
        off += static_cast<size_t>(k);
        continue;
      }
      if (k < 0 && errno == EINTR) continue;
      if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Fail("write failed");
      pollfd p[2] = {{fd_, POLLOUT, 0}, {wake_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0 && errno != EINTR) return Fail("poll failed");
      if (p[1].revents) return Fail("the gate stopped");
      if (p[0].revents & (POLLERR | POLLHUP)) return Fail("closed");
    }
    return Ok();
  }

  int fd() const { return fd_; }

 private:
  int fd_;
  int wake_;
  std::string buf_;
};

bool IsFinal(std::string_view l) {
  return l == "OK" || l.starts_with("OK ") || l == "ERR" || l.starts_with("ERR ");
}

// An ERR whose code is GPG_ERR_CANCELED (from any source): the user
// closed the prompt.
bool IsCancel(std::string_view l) {
  if (!l.starts_with("ERR ")) return false;
  const unsigned long code = std::strtoul(std::string(l.substr(4)).c_str(), nullptr, 10);
  // The low 16 bits hold the error code and the higher ones its source: 67108963 is 4 * 2^24 + 99,
  // so the mask leaves 99.
  return (code & 0xFFFF) == 99;
}

int ConnectUnix(const std::string& path) {
  sockaddr_un a{};
  // A path as long as sun_path is turned down too: the zeroed structure must keep one zero byte
  // after the path.
  if (path.size() >= sizeof a.sun_path) return -1;
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // A local stream connect finishes at once or fails (a full backlog is
  // EAGAIN: the agent is not taking connections).
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Line feeds and other control characters are escaped, so a text of several lines stays one Assuan
// line: "a b+c" with a line feed after it becomes "a+b%2Bc%0A". Bytes from 0x80 up pass as they
// are, which keeps UTF-8 intact.
std::string AssuanEscape(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == ' ') out += '+';
    else if (c < 0x20 || c == '%' || c == '+' || c == 0x7f) out += fmt::format("%{:02X}", c);
    else out += static_cast<char>(c);
  }
  return out;
}

// An allow list: a command that no branch names falls through to Refuse at the end. The verdict
// depends on the line and the two permissions alone, while limits and cancellation are checked
// later, in Session::Run.
GateVerdict ClassifyGateLine(std::string_view line, bool may_sign, bool may_decrypt) {
  auto words = Words(line);
  if (!words || words->empty()) return GateVerdict::Refuse;
  // Command words match in any case, but arguments are compared as written: "getinfo version"
  // passes and "GETINFO VERSION" does not.
  const std::string cmd = UpperASCII(words->front());
  const std::vector<std::string_view> args(words->begin() + 1, words->end());
  auto none = [&] { return args.empty(); };
  // Any arguments will do here, since the line is dropped and the agent never sees them.
  if (cmd == "OPTION" || cmd == "SETKEYDESC") return GateVerdict::AnswerOK;
  if (cmd == "NOP") return none() ? GateVerdict::AnswerOK : GateVerdict::Refuse;
  if (cmd == "BYE") return none() ? GateVerdict::Bye : GateVerdict::Refuse;
  if (cmd == "RESET") return none() ? GateVerdict::Forward : GateVerdict::Refuse;
  if (cmd == "GETINFO") {
    if (args.size() == 1 && (args[0] == "version" || args[0] == "s2k_count" || args[0] == "s2k_time" ||
                             args[0] == "restricted"))
      return GateVerdict::Forward;
    if (args.size() == 3 && args[0] == "cmd_has_option" && IsPlainToken(args[1]) && IsPlainToken(args[2]))
      return GateVerdict::Forward;
    return GateVerdict::Refuse;
  }
  if (cmd == "HAVEKEY") {
    if (args.empty() || args.size() > kMaxGrips) return GateVerdict::Refuse;
    return std::all_of(args.begin(), args.end(), IsGrip) ? GateVerdict::Forward : GateVerdict::Refuse;
  }
  if (cmd == "KEYINFO") {
    // One key at a time: never the list of every key the agent holds.
    if (args.size() == 1 && IsGrip(args[0])) return GateVerdict::Forward;
    if (args.size() == 2 && args[0] == "--data" && IsGrip(args[1])) return GateVerdict::Forward;
    return GateVerdict::Refuse;
  }
  if (cmd == "SIGKEY" || cmd == "SETKEY") return args.size() == 1 && IsGrip(args[0]) ? GateVerdict::Forward : GateVerdict::Refuse;
  if (cmd == "SETHASH") {
    if (args.empty() || args.size() > 3) return GateVerdict::Refuse;
    // Plain tokens cover both the option form ("--hash=sha256") and a bare algorithm number
    // followed by the hex digest.
    return std::all_of(args.begin(), args.end(), IsPlainToken) ? GateVerdict::Forward : GateVerdict::Refuse;
  }
  if (cmd == "PKSIGN") {
    if (!may_sign) return GateVerdict::Refuse;
    if (args.empty()) return GateVerdict::Operation;
    // The token check runs over the whole argument; "-" and "=" are plain characters, so the
    // option's own name passes it.
    if (args.size() == 1 && args[0].starts_with("--cache-nonce=") && IsPlainToken(args[0])) return GateVerdict::Operation;
    return GateVerdict::Refuse;
  }
  if (cmd == "PKDECRYPT") return may_decrypt && none() ? GateVerdict::Operation : GateVerdict::Refuse;
  return GateVerdict::Refuse;
}

namespace {
std::atomic<bool> prompts_off_terminal{false};
}  // namespace

void KeepPromptsOffTheTerminal() { prompts_off_terminal = true; }

std::vector<std::string> ClientAgentOptions() {
  std::vector<std::string> out;
  // An empty value means the option is not sent at all. A line feed inside a value would end the
  // OPTION line early and hand the agent the rest as a command of its own.
  auto clean = [](const std::string& v) {
    return !v.empty() && std::none_of(v.begin(), v.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
  };
  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? v : "";
  };
  // With prompts kept off the terminal, tty stays empty and neither ttyname nor ttytype is sent.
  std::string tty = prompts_off_terminal ? "" : env("GPG_TTY");
  if (tty.empty() && !prompts_off_terminal) {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      if (::isatty(fd)) {
        if (const char* n = ::ttyname(fd)) {
          tty = n;
          break;
        }
      }
    }
  }
  auto add = [&](const std::string& key, const std::string& value) {
    if (clean(value)) out.push_back(key + "=" + value);
  };
  add("ttyname", tty);
  if (!tty.empty()) add("ttytype", env("TERM"));
  add("display", env("DISPLAY"));
  add("xauthority", env("XAUTHORITY"));
  for (const char* name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "DBUS_SESSION_BUS_ADDRESS"}) {
    std::string v = env(name);
    // The agent takes these as environment settings, so the variable's name is part of the value,
    // as in "putenv=WAYLAND_DISPLAY=wayland-0".
    if (clean(v)) out.push_back(std::string("putenv=") + name + "=" + v);
  }
  // The usual locale order: LC_ALL wins over the single category, and LANG is the last resort. An
  // empty variable counts as unset.
  std::string ctype = env("LC_ALL").empty() ? env("LC_CTYPE") : env("LC_ALL");
  if (ctype.empty()) ctype = env("LANG");
  add("lc-ctype", ctype);
  std::string messages = env("LC_ALL").empty() ? env("LC_MESSAGES") : env("LC_ALL");
  if (messages.empty()) messages = env("LANG");
  add("lc-messages", messages);
  // The agent's own passphrase prompt, never a loopback one through the
  // connection.
  out.push_back("pinentry-mode=ask");
  return out;
}

// What the threads of one gate share. They hold plain pointers or references to it, so it must
// outlive them; Stop joins them before the GnuPGGate lets go of its share.
struct GnuPGGate::State {
  GateClient client;
  std::string home;
  ScratchDir dir;
  std::string socket;
  std::vector<std::string> options;
  int listen_fd = -1;
  // Read end, then write end. Stop writes one byte that nobody reads, so the read end stays
  // readable for every thread that polls it.
  int wake[2] = {-1, -1};
  std::thread acceptor;
  std::atomic<bool> stopped{false};

  mutable std::mutex mu;  // guards everything below
  std::vector<std::string> refused;
  std::vector<std::thread> workers;
  int operations = 0;      // PKSIGN and PKDECRYPT passed on
  bool cancelled = false;  // the user cancelled a prompt of this call
  int open = 0;
  // Connections taken since the start; it never goes down, while open falls when a worker ends.
  int total = 0;
  std::string agent_socket;

  std::mutex uid_mu;  // guards the two below (held while gpg lists the keys)
  bool uids_loaded = false;
  std::map<std::string, std::string> uid_of_grip;

  // Also cleans up after a Start that failed halfway: descriptors not yet opened are still -1 and
  // are skipped.
  ~State() {
    if (listen_fd >= 0) ::close(listen_fd);
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }

  void Refuse(std::string what) {
    std::lock_guard lock(mu);
    refused.push_back(std::move(what));
  }

  // Whether one more operation may reach the agent.
  bool TakeOperation() {
    // Check and count share one lock, so connections running side by side cannot pass the limit
    // together. An operation counts from here on, even if the agent then refuses it.
    std::lock_guard lock(mu);
    if (cancelled || operations >= kGateMaxOperations) return false;
    ++operations;
    return true;
  }
  void Cancelled() {
    std::lock_guard lock(mu);
    cancelled = true;
  }

  std::vector<std::string> GpgEnv() const { return {"GNUPGHOME=" + home}; }

  // The real agent's socket (started when it is not running), found by
  // gpgconf for the client's home.
  int ConnectAgent() {
    std::string path;
    {
      // The lock covers only the copy. Holding it while gpgconf runs could stall the other
      // connections and the acceptor for up to ten seconds.
      std::lock_guard lock(mu);
      path = agent_socket;
    }
    RunOptions opts;
    opts.Env = GpgEnv();
    if (path.empty()) {
      Context ctx = Context::Background().WithTimeout(kGpgconfTimeout);
      auto r = RunCommand(ctx, {"gpgconf", "--list-dirs", "agent-socket"}, opts);
      // A failure leaves agent_socket empty, so the next connection asks gpgconf again.
      if (!r || !r->ok()) return -1;
      // gpgconf escapes special characters in its paths. Trimming comes first, so that only the
      // output's line end goes and not an escaped blank that belongs to the path.
      path = PercentUnescape(TrimASCII(r->Out));
      std::lock_guard lock(mu);
      agent_socket = path;
    }
    // The usual case is an agent already running; only when this fails is one launched, followed
    // by a single second attempt.
    if (int fd = ConnectUnix(path); fd >= 0) return fd;
    Context ctx = Context::Background().WithTimeout(kGpgconfTimeout);
    auto r = RunCommand(ctx, {"gpgconf", "--launch", "gpg-agent"}, opts);
    if (!r || !r->ok()) return -1;
    return ConnectUnix(path);
  }

  // The first user id of the key a keygrip belongs to, from the client's
  // public keyring (read once per call).
  std::string UserIDOf(const std::string& grip) {
    // Held through the gpg run, so that a second connection waits for the full map instead of
    // finding it empty.
    std::lock_guard lock(uid_mu);
    if (!uids_loaded) {
      // Set before the run: a failed listing is not tried again in this call, and the prompts then
      // name the keygrip without a user id.
      uids_loaded = true;
      RunOptions opts;
      opts.Env = GpgEnv();
      Context ctx = Context::Background().WithTimeout(kGpgconfTimeout);
      auto r = RunCommand(ctx, {"gpg", "--batch", "--no-tty", "--no-auto-check-trustdb", "--with-colons", "--with-keygrip", "--list-keys"}, opts);
      if (r && r->ok()) {
        // pub, its grp, its uids, then each sub with its grp.
        std::vector<std::string> pending;  // grips of the key read so far, before its first user id
        std::string uid;
        // A worked case: pub, grp A, uid U1, uid U2, sub, grp B. A waits in pending until U1
        // arrives and is then mapped to it; U2 is skipped because uid is already set; B comes
        // later and gets U1 at once.
        for (const auto& line : SplitOn(r->Out, '\n')) {
          auto f = SplitOn(line, ':');
          if (f.empty()) continue;
          if (f[0] == "pub") {
            pending.clear();
            uid.clear();
          } else if (f[0] == "grp" && f.size() > 9) {
            if (uid.empty()) pending.push_back(f[9]);
            else uid_of_grip[f[9]] = uid;
          } else if (f[0] == "uid" && f.size() > 9 && uid.empty()) {
            uid = ColonUnescape(f[9]);
            for (const auto& g : pending) uid_of_grip[g] = uid;
            pending.clear();
          }
        }
      }
    }
    auto it = uid_of_grip.find(grip);
    return it == uid_of_grip.end() ? "" : it->second;
  }

  // The line feeds are safe to use here because the caller runs the text through AssuanEscape.
  // Without a known user id or a chosen key, those lines are left out.
  std::string PromptText(bool sign, const std::string& grip) {
    std::string uid = UserIDOf(grip);
    std::string text = fmt::format("LarkPost: the plugin \"{}\" (folder {}) asks to {} with your OpenPGP key", client.PluginID,
                                   client.Folder, sign ? "sign a message" : "decrypt a message");
    if (!uid.empty()) text += "\n\"" + uid + "\"";
    if (!grip.empty()) text += "\nkeygrip " + grip;
    text += "\n\nEnter its passphrase only if you asked LarkPost to " + std::string(sign ? "sign or send" : "read") +
            " this message.";
    return text;
  }

  void Serve(int plugin_fd);
};

namespace {

// One plugin connection and its agent connection. The two Links own the descriptors, so both sides
// close as soon as Run returns.
struct Session {
  GnuPGGate::State& gate;
  Link plugin;
  Link agent;
  std::string grip;  // of the last SIGKEY or SETKEY
  bool last_final_cancelled = false;  // the agent's last answer: the user cancelled

  // The agent's answer to the last line, passed to the plugin; false when
  // the connection must end.
  bool Relay() {
    size_t data = 0;
    for (;;) {
      // The plugin's socket is watched during the wait: an agent's answer can take as long as a
      // user needs at a prompt, and a plugin that leaves meanwhile should end it.
      auto l = agent.ReadLine(plugin.fd());
      if (!l) return false;
      if (IsFinal(*l)) {
        last_final_cancelled = IsCancel(*l);
        return static_cast<bool>(plugin.Write(*l));
      }
      if (l->starts_with("#")) continue;
      if (l->starts_with("D ")) {
        // The count covers all data lines of one command and includes each line's "D " prefix.
        data += l->size();
        if (data > kMaxAgentData) return false;
        if (!plugin.Write(*l)) return false;
        continue;
      }
      if (l->starts_with("S ")) {
        if (!plugin.Write(*l)) return false;
        continue;
      }
      if (l->starts_with("INQUIRE ")) {
        const std::string what = WordOf(std::string_view(*l).substr(8));
        if (what != "CIPHERTEXT" && what != "TBSDATA") {
          // Nothing the plugin may answer: cancelled here.
          gate.Refuse("INQUIRE " + what);
          if (!agent.Write("CAN")) return false;
          // After CAN the agent still owes its final line, so the loop goes on reading until that
          // comes.
          continue;
        }
        // Once Inquire has passed on END or CAN, the loop returns to the agent for the rest of its
        // answer.
        if (!plugin.Write(*l) || !Inquire()) return false;
        continue;
      }
      return false;
    }
  }

  // The plugin's answer to an INQUIRE: data, then END or CAN.
  bool Inquire() {
    size_t data = 0;
    for (;;) {
      auto l = plugin.ReadLine();
      if (!l) return false;
      if (l->starts_with("#")) continue;
      if (l->starts_with("D ")) {
        data += l->size();
        if (data > kMaxInquireData) {
          gate.Refuse("INQUIRE data over " + std::to_string(kMaxInquireData) + " bytes");
          (void)agent.Write("CAN");
          return false;
        }
        if (!agent.Write(*l)) return false;
        continue;
      }
      // Either line closes the inquiry in good order; the agent then continues with its own
      // answer, which Relay reads.
      if (*l == "END" || *l == "CAN") return static_cast<bool>(agent.Write(*l));
      // A command in place of the answer is never passed on.
      gate.Refuse("INQUIRE answered with " + WordOf(*l));
      (void)agent.Write("CAN");
      (void)plugin.Write(kGateForbidden);
      // False ends the connection: after a broken-off inquiry the two sides would no longer agree
      // on whose turn it is.
      return false;
    }
  }

  void Run(const std::vector<std::string>& options) {
    // The agent speaks first. Its greeting is consumed here, because the plugin gets one from the
    // gate later.
    auto greeting = agent.ReadLine(plugin.fd());
    if (!greeting || !greeting->starts_with("OK")) return;
    for (const auto& o : options) {
      if (!agent.Write("OPTION " + o)) return;
      for (;;) {
        auto l = agent.ReadLine(plugin.fd());
        if (!l) return;
        // An ERR is accepted as well as an OK, so an agent that does not know or allow an option
        // still serves the connection.
        if (IsFinal(*l)) break;
      }
    }
    // Sent only after the options are in place. The plugin's lines are not read before this point,
    // so none can reach the agent ahead of them.
    if (!plugin.Write("OK Pleased to meet you (LarkPost's GnuPG gate)")) return;
    // Every line the plugin sends uses up one round, comments and refused commands included.
    for (int n = 0; n < kMaxCommands; ++n) {
      auto line = plugin.ReadLine();
      if (!line) {
        // The text must match the one in Link::ReadLine exactly; if one changes alone, long lines
        // end the connection without an entry in the log.
        if (line.error().text() == "line too long") {
          gate.Refuse("a line over " + std::to_string(kMaxLine) + " bytes");
          (void)plugin.Write(kGateForbidden);
        }
        return;
      }
      if (line->starts_with("#")) continue;
      const std::string word = WordOf(*line);
      switch (ClassifyGateLine(*line, gate.client.MaySign, gate.client.MayDecrypt)) {
        case GateVerdict::Refuse:
          gate.Refuse(word.empty() ? "an empty line" : word);
          // A refusal answers this line only, and the connection stays open for the next one.
          if (!plugin.Write(kGateForbidden)) return;
          break;
        case GateVerdict::AnswerOK:
          if (!plugin.Write("OK")) return;
          break;
        case GateVerdict::Bye:
          (void)plugin.Write("OK closing connection");
          return;
        case GateVerdict::Operation: {
          // Asked before anything goes to the agent, so an operation over the limit opens no
          // prompt.
          if (!gate.TakeOperation()) {
            gate.Refuse(word + " after a cancelled prompt or over the limit");
            if (!plugin.Write(kGateForbidden)) return;
            break;
          }
          // The prompt's text is the gate's: the agent forgets it after
          // each operation, so it is set before every one.
          std::string desc = "SETKEYDESC " + AssuanEscape(gate.PromptText(word == "PKSIGN", grip));
          if (!agent.Write(desc)) return;
          auto l = agent.ReadLine(plugin.fd());
          if (!l || !IsFinal(*l)) return;
          // When the agent does not take the text, the operation is not sent, since its prompt
          // would appear without naming the plugin. The plugin gets the agent's error as the
          // operation's answer.
          if (!l->starts_with("OK")) {
            if (!plugin.Write(*l)) return;
            break;
          }
          if (!agent.Write(*line) || !Relay()) return;
          // Marks the whole gate, so operations on the other connections are refused from now on
          // as well.
          if (last_final_cancelled) gate.Cancelled();
          break;
        }
        case GateVerdict::Forward:
          // "SIGKEY " and "SETKEY " are both seven characters, and the classifier has made sure
          // that exactly one grip follows. Upper case is the form used to look it up in the map
          // read from gpg's listing.
          if (word == "SIGKEY" || word == "SETKEY") grip = UpperASCII(std::string_view(*line).substr(7));
          // A reset drops the chosen key in the agent, so a later prompt must not name the old
          // one.
          if (word == "RESET") grip.clear();
          if (!agent.Write(*line) || !Relay()) return;
          break;
      }
    }
    gate.Refuse("more than " + std::to_string(kMaxCommands) + " commands");
  }
};

}  // namespace

void GnuPGGate::State::Serve(int plugin_fd) {
  int agent_fd = ConnectAgent();
  // The error goes out in place of the greeting, so the plugin's gpg learns at once that no agent
  // is there.
  if (agent_fd < 0) {
    Link p(plugin_fd, wake[0]);
    (void)p.Write("ERR 67125247 No agent running (LarkPost's GnuPG gate could not reach it)");
    return;
  }
  Session s{*this, Link(plugin_fd, wake[0]), Link(agent_fd, wake[0]), {}};
  s.Run(options);
}

GnuPGGate::GnuPGGate(std::shared_ptr<State> s) : s_(std::move(s)) {}

GnuPGGate::~GnuPGGate() { Stop(); }

const std::string& GnuPGGate::SocketPath() const { return s_->socket; }

std::vector<std::string> GnuPGGate::Refused() const {
  // Workers and the acceptor may add entries at the same time, hence a copy made under the lock.
  std::lock_guard lock(s_->mu);
  return s_->refused;
}

Result<std::unique_ptr<GnuPGGate>> GnuPGGate::Start(GateClient client, std::string gnupg_home, std::string parent) {
  auto s = std::make_shared<State>();
  s->client = std::move(client);
  s->home = std::move(gnupg_home);
  // Read once, before any thread starts, so all connections of this gate send the same options.
  s->options = ClientAgentOptions();
  if (parent.empty()) parent = TempDir();
  // A unix socket's path is short: a deep temporary directory gives way to /tmp.
  if (parent.size() > 60) parent = "/tmp";
  LP_TRY_WRAP(s->dir.Make(parent, "larkpost-gate-"), "GnuPG gate");
  s->socket = JoinPath(s->dir.path(), "S.gpg-agent");
  if (::pipe2(s->wake, O_CLOEXEC) != 0) return Fail(SysError("pipe", "", errno));
  s->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (s->socket.size() >= sizeof a.sun_path) return Fail("GnuPG gate: socket path too long: " + s->socket);
  std::memcpy(a.sun_path, s->socket.data(), s->socket.size());
  if (s->listen_fd < 0 || ::bind(s->listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(s->listen_fd, 8) != 0) {
    return Fail(SysError("GnuPG gate: listen", s->socket, errno));
  }
  // Only the plugin's processes reach it, through the bind in their world;
  // the directory around it stays the client's alone.
  ::chmod(s->socket.c_str(), 0600);
  s->acceptor = std::thread([st = s.get()] {
    for (;;) {
      pollfd p[2] = {{st->listen_fd, POLLIN, 0}, {st->wake[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before accepting, so no new worker starts once the stop has been seen.
      if (p[1].revents) return;
      int fd = ::accept4(st->listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) continue;
      std::lock_guard lock(st->mu);
      // The total also bounds the thread list, because finished workers stay in it until Stop
      // joins them.
      if (st->total >= kMaxConnections || st->open >= kMaxOpenConnections) {
        st->refused.push_back("a connection over the limit");
        ::close(fd);
        continue;
      }
      ++st->total;
      ++st->open;
      // The lock is still held while the thread is stored, so a worker that ends at once waits to
      // lower open until its entry is in place.
      st->workers.emplace_back([st, fd] {
        st->Serve(fd);
        std::lock_guard l(st->mu);
        --st->open;
      });
    }
  });
  return std::unique_ptr<GnuPGGate>(new GnuPGGate(std::move(s)));
}

void GnuPGGate::Stop() {
  // The exchange lets only the first call through, so the destructor may follow an explicit Stop
  // without harm.
  if (!s_ || s_->stopped.exchange(true)) return;
  char b = 1;
  (void)!::write(s_->wake[1], &b, 1);
  // The acceptor goes first: once it has ended nothing adds workers, and the swap below takes them
  // all.
  if (s_->acceptor.joinable()) s_->acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(s_->mu);
    // Taken out under the lock but joined without it: each worker locks mu as its last step, and
    // joining while holding it would deadlock.
    workers.swap(s_->workers);
  }
  for (auto& t : workers) t.join();
  if (s_->listen_fd >= 0) {
    ::close(s_->listen_fd);
    // Keeps ~State from closing the same number again, which by then could belong to another file.
    // The wake pipe stays open until ~State, after the threads that poll it are gone.
    s_->listen_fd = -1;
  }
  ::unlink(s_->socket.c_str());
}

}  // namespace lp::plugin
