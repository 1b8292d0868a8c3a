// The soak: the full-screen client over many accounts with IDLE watchers on
// the loopback Dovecot, while mail arrives and goes away on the server for a
// long time; it prints the client's memory, CPU, descriptors and threads as
// they go, and what arrived in its store against what the server holds.
// Not a Google Benchmark: one long run of the built program.
//
//   set -a; . DIR/env; set +a           # tests/servers/start.sh DIR
//   build/bench/bench_soak [--accounts 20] [--minutes 10] [--every 30]
//
// Each account is a fresh mail user with 50 messages; every two seconds one
// account gets a message appended (three times in four) or its oldest one
// deleted. A line per sample: seconds, RSS MiB, CPU % since the last
// sample, open descriptors, threads, messages in the client's store,
// messages on the server.
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/net/conn.h"
#include "config/config.h"
#include "imap/client.h"

namespace {

using namespace lp;
using namespace std::chrono;
namespace fs = std::filesystem;

// An unset variable and an empty one look the same to callers; the null check is needed because a
// std::string cannot be built from a null pointer.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The Message-ID is made of the user and i, so i must not repeat within an account: main uses 0 to
// 49 for the first mail and counts on from 50.
std::string message(const std::string& user, int i) {
  return "From: Soak " + std::to_string(i % 13) + " <soak" + std::to_string(i % 13) + "@example.test>\r\nTo: " + user +
         "@example.test\r\nSubject: soak message " + std::to_string(i) + "\r\nMessage-ID: <soak." + user + "." +
         std::to_string(i) + "@example.test>\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\nSoak body " + std::to_string(i) + " " +
         std::string(2000, 's') + "\r\n";
}

config::AccountConfig account(const std::string& user) {
  config::AccountConfig a;
  a.AuthMethod = "password";
  a.IMAPHost = env("LP_TEST_IMAP_HOST");
  a.IMAPPort = std::atoi(env("LP_TEST_IMAPS_PORT").c_str());
  a.IMAPTLS = true;
  a.User = user;
  a.Password = env("LP_TEST_ANYUSER_PASS");
  return a;
}

// What /proc says of a process.
struct Sample {
  double rssMiB = 0;
  // User plus system time since the process began, so a CPU percentage needs the difference of two
  // samples.
  double cpuSeconds = 0;
  int fds = 0;
  int threads = 0;
};

// Whatever cannot be read stays 0, so a process that has gone gives a sample of zeros rather than
// an error.
Sample readSample(pid_t pid) {
  Sample s;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The kernel gives this in kB; atof skips the blanks after the six-character label and stops
    // at the unit, so 204800 kB becomes 200.0 MiB.
    if (line.starts_with("VmRSS:")) s.rssMiB = std::atof(line.c_str() + 6) / 1024.0;
    if (line.starts_with("Threads:")) s.threads = std::atoi(line.c_str() + 8);
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The command name stands in parentheses and may itself hold spaces or a ')', so fields are
  // split only after the last one. Skipping ") " makes f[0] the process state, the third field of
  // the line.
  if (auto close = text.rfind(')'); close != std::string::npos) {
    std::vector<std::string> f;
    std::string cur;
    for (char c : text.substr(close + 2)) {
      if (c == ' ') {
        f.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    // With f[0] as field 3, these are fields 14 and 15, user and system time in clock ticks: at
    // 100 ticks a second, 250 and 50 make 3.0 s.
    if (f.size() > 12) s.cpuSeconds = (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / ::sysconf(_SC_CLK_TCK);
  }
  std::error_code ec;
  // The error_code forms end the count quietly if the process exits during the walk, where the
  // plain forms would throw.
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    ++s.fds;
  }
  return s;
}

// Gives -1 when the store cannot be opened or read, which keeps that case apart from an empty
// store (0). Opening read-only also means that this never creates the file ahead of the client.
int64_t storeCount(const std::string& path) {
  sqlite3* h = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // The client writes to the same file, so a locked database is retried for up to 2 s before the
    // count fails.
    sqlite3_busy_timeout(h, 2000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, "SELECT count(*) FROM messages", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      n = sqlite3_column_int64(st, 0);
    }
    // The statement has to go before the connection, since sqlite3_close refuses while one is
    // open. Both calls accept a null pointer.
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return n;
}

// Tries 200 times with 50 ms between, so it waits for at least 10 s, and returns 0 if the client
// never shows up.
pid_t clientPid(const std::string& tmux) {
  for (int i = 0; i < 200; ++i) {
    std::string shell;
    if (FILE* p = ::popen((tmux + " list-panes -F '#{pane_pid}' 2>/dev/null").c_str(), "r")) {
      char buf[64] = {};
      // Going through a number drops the line end: "1234\n" becomes "1234", fit for the /proc
      // path.
      if (std::fgets(buf, sizeof buf, p)) shell = std::to_string(std::atoi(buf));
      ::pclose(p);
    }
    // The pane runs the client itself (exec).
    std::ifstream comm("/proc/" + shell + "/comm");
    std::string name;
    // The pid stays the same across exec, but until then it names the shell or env; the name check
    // keeps those from being sampled as the client.
    if (comm >> name && name == "larkpost") return std::atoi(shell.c_str());
    std::this_thread::sleep_for(50ms);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int accounts = 20, minutes_ = 10, every = 30;
  // Options are read in pairs, so a last option without a value is ignored, as is a pair with an
  // unknown name.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--accounts") accounts = std::atoi(argv[i + 1]);
    else if (a == "--minutes") minutes_ = std::atoi(argv[i + 1]);
    else if (a == "--every") every = std::atoi(argv[i + 1]);
  }
  if (env("LP_TEST_SERVERS_DIR").empty()) {
    std::fprintf(stderr, "soak: the test servers are not running (source DIR/env of tests/servers/start.sh)\n");
    return 2;
  }
  // This serves the connections made by this process; the client is handed the same file through
  // LARKPOST_EXTRA_CA_FILE below.
  net::SetDefaultExtraCAFile(env("LP_TEST_CA_FILE"));
  std::random_device rd;
  std::mt19937 rng(rd());
  // A random part in the user names makes it unlikely that a run meets mailboxes filled by an
  // earlier one.
  const std::string run = "soak" + std::to_string(rd() % 1000000) + "-";
  char tmpl[] = "/tmp/larkpost-soak-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;

  // The users and their first mail.
  std::vector<std::string> users;
  // The next message number of each account; 0 to 49 are used by the first mail.
  std::vector<int> next(accounts, 50);
  std::string toml = "[updates]\ncheck_on_startup = false\n";
  // One deadline covers every IMAP call of the run, with ten minutes beyond the soak itself for
  // filling the mailboxes.
  auto ctx = Context::Background().WithTimeout(std::chrono::minutes(minutes_ + 10));
  for (int i = 0; i < accounts; ++i) {
    users.push_back(env("LP_TEST_ANYUSER_PREFIX") + run + std::to_string(i));
    imap::Client c(account(users.back()));
    if (!c.Connect(ctx)) {
      std::fprintf(stderr, "soak: cannot reach %s\n", users.back().c_str());
      return 1;
    }
    for (int m = 0; m < 50; ++m) (void)c.AppendWithFlags(ctx, "INBOX", message(users.back(), m), system_clock::now(), {});
    (void)c.Close();
    toml += "\n[[account]]\nid = \"soak-" + std::to_string(i) + "\"\nname = \"Soak " + std::to_string(i) +
            "\"\nprovider = \"Custom\"\nauth_method = \"password\"\nuser = \"" + users.back() + "\"\npassword = \"" +
            env("LP_TEST_ANYUSER_PASS") + "\"\nimap_host = \"127.0.0.1\"\nimap_port = " + env("LP_TEST_IMAPS_PORT") +
            "\nimap_tls = true\nsync_minutes = 1\n";
  }
  if (!EnsureDir(dir + "/cfg/larkpost", 0700) || !WriteFileAtomic(dir + "/cfg/larkpost/config.toml", toml, 0600)) {
    return 1;
  }
  // A socket of its own keeps this tmux server apart from the user's, so that kill-server at the
  // end stops only this one.
  const std::string tmux = "tmux -S " + dir + "/tmux.sock";
  // The XDG folders lie in the temporary directory, so the client neither reads nor changes the
  // user's own configuration and mail, and the clean-up removes them.
  const std::string cmd = "exec env XDG_CONFIG_HOME=" + dir + "/cfg XDG_DATA_HOME=" + dir + "/data XDG_STATE_HOME=" +
                          dir + "/state LARKPOST_DISABLE_KEYRING=1 LARKPOST_EXTRA_CA_FILE=" + env("LP_TEST_CA_FILE") +
                          " " + LARKPOST_BIN + " 2>" + dir + "/stderr";
  if (std::system((tmux + " new-session -d -x 160 -y 48 \"" + cmd + "\"").c_str()) != 0) return 1;
  pid_t pid = clientPid(tmux);
  if (pid <= 0) {
    std::fprintf(stderr, "soak: the client did not start\n");
    return 1;
  }
  const std::string store = dir + "/data/larkpost/mail.db";

  std::printf("%8s %8s %6s %5s %8s %8s %8s\n", "seconds", "RSS MiB", "CPU %", "fds", "threads", "stored", "server");
  const auto start = steady_clock::now();
  const auto end = start + std::chrono::minutes(minutes_);
  auto nextSample = start;
  Sample last = readSample(pid);
  double lastAt = 0;
  // The server count is a tally and not a query: it starts at 50 an account (1,000 for 20) and
  // moves only when an append or delete reports success.
  int64_t server = 50LL * accounts, appends = 0, deletes = 0;
  // The baseline is the first sample after start-up (the first sync done).
  Sample first = last;
  double peak = last.rssMiB;
  int samples = 0;
  while (steady_clock::now() < end) {
    if (steady_clock::now() >= nextSample) {
      Sample s = readSample(pid);
      double at = duration<double>(steady_clock::now() - start).count();
      // The share of one core since the last sample: 1.5 CPU seconds over 30 s is 5.0, and several
      // busy threads can pass 100. The guard avoids dividing by zero.
      double cpu = at > lastAt ? 100.0 * (s.cpuSeconds - last.cpuSeconds) / (at - lastAt) : 0;
      peak = std::max(peak, s.rssMiB);
      // The first sample falls at the very start, so the second, about one interval in, is the
      // baseline. A run too short for two keeps the reading taken before the loop.
      if (++samples == 2) first = s;
      std::printf("%8.0f %8.1f %6.1f %5d %8d %8lld %8lld\n", at, s.rssMiB, cpu, s.fds, s.threads,
                  static_cast<long long>(storeCount(store)), static_cast<long long>(server));
      std::fflush(stdout);
      last = s;
      lastAt = at;
      // Stepping from the planned time and not from now keeps late passes from adding up to a
      // drift.
      nextSample += seconds(every);
    }
    int i = static_cast<int>(rng() % accounts);
    imap::Client c(account(users[i]));
    if (c.Connect(ctx)) {
      if (rng() % 4 != 0) {
        // The number moves on even if the append fails, so no Message-ID is tried twice.
        if (c.AppendWithFlags(ctx, "INBOX", message(users[i], next[i]++), system_clock::now(), {})) {
          ++appends;
          ++server;
        }
      } else {
        std::vector<imap::ServerMessage> state;
        uint32_t uidvalidity = 0;
        // A UID means something only together with its UIDVALIDITY, so the delete carries the
        // value just read. An empty mailbox is left alone.
        if (c.ServerState(ctx, "INBOX", state, uidvalidity) && !state.empty() &&
            c.DeleteMessage(imap::WithUIDValidity(ctx, "INBOX", uidvalidity), "INBOX", state.front().UID)) {
          ++deletes;
          --server;
        }
      }
      (void)c.Close();
    }
    std::this_thread::sleep_for(2s);
  }
  // What IDLE and the timers bring in the last minute is counted too.
  std::this_thread::sleep_for(70s);
  // Read before the SIGTERM below, as the /proc entries vanish with the process.
  Sample s = readSample(pid);
  peak = std::max(peak, s.rssMiB);
  int64_t stored = storeCount(store);
  std::printf("\nsoak: %d accounts, %d min, %lld appends, %lld deletes\n", accounts, minutes_,
              static_cast<long long>(appends), static_cast<long long>(deletes));
  std::printf("soak: after start-up -> at the end: RSS %.1f -> %.1f MiB (peak %.1f), fds %d -> %d, threads %d -> %d; "
              "CPU %.1f s\n",
              first.rssMiB,
              s.rssMiB, peak, first.fds, s.fds, first.threads, s.threads, s.cpuSeconds);
  std::printf("soak: stored %lld of %lld on the server%s\n", static_cast<long long>(stored),
              static_cast<long long>(server), stored == server ? "" : " (MISMATCH)");
  ::kill(pid, SIGTERM);
  // Gives the client time to shut down before its terminal and then its files are taken away.
  std::this_thread::sleep_for(3s);
  (void)std::system((tmux + " kill-server 2>/dev/null").c_str());
  std::error_code ec;
  fs::remove_all(dir, ec);
  return stored == server ? 0 : 1;
}
