#include "tui/runtime/program.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "tui/runtime/input_parser.h"
#include "tui/runtime/renderer.h"

namespace tui {
namespace {

using Clock = std::chrono::steady_clock;

std::string MouseSequence(MouseMode m) {
  switch (m) {
    case MouseMode::kNone:
      return "\x1b[?1002l\x1b[?1003l\x1b[?1006l";
    case MouseMode::kCellMotion:
      return "\x1b[?1003l\x1b[?1002h\x1b[?1006h";
    case MouseMode::kAllMotion:
      return "\x1b[?1002l\x1b[?1003h\x1b[?1006h";
  }
  return "";
}

// What signal handlers need; one program owns the terminal at a time.
struct SignalTarget {
  std::atomic<int> pipeWrite{-1};
  std::atomic<bool> rawActive{false};
  int ttyFd = -1;
  int outFd = -1;
  termios saved{};
  char restore[128] = {};
  size_t restoreLen = 0;
};
SignalTarget gSig;

void OnSignal(int sig) {
  int fd = gSig.pipeWrite.load();
  if (fd >= 0) {
    auto b = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = ::write(fd, &b, 1);
  }
}

void OnCrash(int sig) {
  if (gSig.rawActive.load()) {
    ::tcsetattr(gSig.ttyFd, TCSANOW, &gSig.saved);
    if (gSig.outFd >= 0) {
      [[maybe_unused]] ssize_t n = ::write(gSig.outFd, gSig.restore, gSig.restoreLen);
    }
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH};
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

struct SignalMsg {
  int sig;
};

}  // namespace

struct Program::State {
  std::mutex mu;  // guards queue
  std::condition_variable cv;
  std::deque<Msg> queue;

  std::mutex poolMu;  // guards jobs and idle
  std::condition_variable poolCv;
  std::deque<std::function<void()>> jobs;
  int idle = 0;

  std::atomic<int> exitSignal{0};
  std::shared_ptr<TerminalWriter> writer;

  void Post(Msg m) {
    {
      std::lock_guard lock(mu);
      queue.push_back(std::move(m));
    }
    cv.notify_one();
  }
};

namespace {

void Worker(std::shared_ptr<Program::State> st) {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(st->poolMu);
      ++st->idle;
      bool got = st->poolCv.wait_for(lock, std::chrono::seconds(30), [&] { return !st->jobs.empty(); });
      --st->idle;
      if (!got) return;
      job = std::move(st->jobs.front());
      st->jobs.pop_front();
    }
    try {
      job();
    } catch (...) {
      // A command that throws gives no message.
    }
  }
}

void Submit(const std::shared_ptr<Program::State>& st, std::function<void()> job) {
  bool spawn;
  {
    std::lock_guard lock(st->poolMu);
    st->jobs.push_back(std::move(job));
    spawn = st->idle < static_cast<int>(st->jobs.size());
  }
  if (spawn)
    std::thread(Worker, st).detach();
  else
    st->poolCv.notify_one();
}

void RunSequence(const std::shared_ptr<Program::State>& st, const std::vector<Cmd>& cmds) {
  for (const auto& c : cmds) {
    Msg m = c();
    if (auto* seq = m.as<SequenceMsg>()) {
      RunSequence(st, seq->cmds);
    } else if (m) {
      st->Post(std::move(m));
    }
  }
}

void Spawn(const std::shared_ptr<Program::State>& st, Cmd cmd) {
  if (!cmd) return;
  Submit(st, [st, cmd = std::move(cmd)] {
    Msg m = cmd();
    if (m) st->Post(std::move(m));
  });
}

// Raw mode, screen modes and signal handlers for the length of a run.
class TerminalSession {
 public:
  TerminalSession(const ProgramOptions& o, int inFd, TerminalWriter& w) : opts_(o), inFd_(inFd), w_(w) {
    restore_ = MouseSequence(MouseMode::kNone);
    if (o.bracketedPaste) restore_ += "\x1b[?2004l";
    restore_ += "\x1b[0m\x1b[?25h";
    if (o.altScreen) restore_ += "\x1b[?1049l";
  }

  lp::Status Start() {
    if (::tcgetattr(inFd_, &saved_) == 0) {
      termios raw = saved_;
      raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
      raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
      raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
      raw.c_cflag |= CS8;
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      if (::tcsetattr(inFd_, TCSANOW, &raw) != 0)
        return lp::Fail(lp::Error("tui: raw mode: " + std::string(std::strerror(errno))));
      raw_ = true;
    }
    if (opts_.handleSignals) {
      gSig.ttyFd = inFd_;
      gSig.outFd = w_.fd();
      gSig.saved = saved_;
      gSig.restoreLen = std::min(restore_.size(), sizeof gSig.restore);
      std::memcpy(gSig.restore, restore_.data(), gSig.restoreLen);
      gSig.rawActive = raw_;
      struct sigaction sa {};
      sa.sa_handler = OnCrash;
      sigemptyset(&sa.sa_mask);
      for (size_t i = 0; i < std::size(kCrashSignals); ++i) ::sigaction(kCrashSignals[i], &sa, &oldCrash_[i]);
      crashInstalled_ = true;
    }
    std::string setup;
    if (opts_.altScreen) setup += "\x1b[?1049h";
    setup += "\x1b[?25l";
    if (opts_.bracketedPaste) setup += "\x1b[?2004h";
    if (opts_.mouse != MouseMode::kNone) setup += MouseSequence(opts_.mouse);
    return w_.Write(setup);
  }

  ~TerminalSession() {
    (void)w_.Write(restore_);
    if (raw_) ::tcsetattr(inFd_, TCSANOW, &saved_);
    gSig.rawActive = false;
    if (crashInstalled_)
      for (size_t i = 0; i < std::size(kCrashSignals); ++i) ::sigaction(kCrashSignals[i], &oldCrash_[i], nullptr);
  }

 private:
  const ProgramOptions& opts_;
  int inFd_;
  TerminalWriter& w_;
  std::string restore_;
  termios saved_{};
  bool raw_ = false;
  bool crashInstalled_ = false;
  struct sigaction oldCrash_[std::size(kCrashSignals)] {};
};

TermSize CurrentSize(int outFd, int inFd) {
  TermSize s = GetTermSize(outFd);
  if (s.width <= 0 || s.height <= 0) s = GetTermSize(inFd);
  if (s.width <= 0 || s.height <= 0) {
    const char* c = std::getenv("COLUMNS");
    const char* l = std::getenv("LINES");
    s.width = c ? std::atoi(c) : 0;
    s.height = l ? std::atoi(l) : 0;
    if (s.width <= 0) s.width = 80;
    if (s.height <= 0) s.height = 24;
  }
  return s;
}

}  // namespace

Program::Program(ProgramOptions opts) : st_(std::make_shared<State>()), opts_(std::move(opts)) {
  st_->writer = opts_.output ? opts_.output : std::make_shared<TerminalWriter>(STDOUT_FILENO);
}

Program::~Program() = default;

void Program::Send(Msg m) { st_->Post(std::move(m)); }
int Program::ExitSignal() const { return st_->exitSignal.load(); }
std::shared_ptr<TerminalWriter> Program::Writer() const { return st_->writer; }

lp::Status Program::RunLoop(Hooks& h) {
  auto st = st_;
  st->exitSignal = 0;
  TerminalWriter& w = *st->writer;

  int inFd = opts_.inputFd;
  int ownedFd = -1;
  if (inFd < 0) {
    if (::isatty(STDIN_FILENO)) {
      inFd = STDIN_FILENO;
    } else {
      ownedFd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (ownedFd < 0) return lp::Fail(lp::Error("tui: open /dev/tty: " + std::string(std::strerror(errno))));
      inFd = ownedFd;
    }
  }

  int sigPipe[2] = {-1, -1}, wakePipe[2] = {-1, -1};
  if (::pipe2(sigPipe, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(wakePipe, O_CLOEXEC) != 0) {
    if (ownedFd >= 0) ::close(ownedFd);
    return lp::Fail(lp::Error("tui: pipe: " + std::string(std::strerror(errno))));
  }
  struct sigaction oldQuit[std::size(kQuitSignals)] {};
  lp::Status result;
  {
    TerminalSession session(opts_, inFd, w);
    if (auto s = session.Start(); !s) {
      result = s;
    } else {
      if (opts_.handleSignals) {
        gSig.pipeWrite = sigPipe[1];
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (size_t i = 0; i < std::size(kQuitSignals); ++i) ::sigaction(kQuitSignals[i], &sa, &oldQuit[i]);
      }

      // Input: bytes from the terminal, signals, and the wake pipe that ends it.
      std::thread input([st, inFd, sp = sigPipe[0], wp = wakePipe[0], outFd = w.fd()] {
        InputParser parser;
        std::vector<InputEvent> events;
        bool inputOpen = true;
        char buf[4096];
        while (true) {
          pollfd fds[3] = {{wp, POLLIN, 0}, {sp, POLLIN, 0}, {inputOpen ? inFd : -1, POLLIN, 0}};
          int timeout = parser.Pending() && !parser.InPaste()
                            ? static_cast<int>(InputParser::kEscTimeout.count())
                            : -1;
          int r = ::poll(fds, 3, timeout);
          if (r < 0) {
            if (errno == EINTR) continue;
            break;
          }
          if (fds[0].revents) break;
          if (r == 0) {
            parser.Flush(events);
          }
          if (fds[1].revents & POLLIN) {
            unsigned char sigs[16];
            ssize_t n = ::read(sp, sigs, sizeof sigs);
            for (ssize_t i = 0; i < n; ++i) {
              if (sigs[i] == SIGWINCH) {
                TermSize s = CurrentSize(outFd, inFd);
                st->Post(WindowSizeMsg{s.width, s.height});
              } else {
                st->Post(SignalMsg{sigs[i]});
              }
            }
          }
          if (inputOpen && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = ::read(inFd, buf, sizeof buf);
            if (n > 0) {
              parser.Feed(std::string_view(buf, static_cast<size_t>(n)), events);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
              inputOpen = false;
              parser.Flush(events);
            }
          }
          for (auto& ev : events) {
            if (auto* k = std::get_if<KeyMsg>(&ev))
              st->Post(std::move(*k));
            else
              st->Post(std::get<MouseMsg>(ev));
          }
          events.clear();
        }
      });

      Renderer renderer;
      TermSize size = CurrentSize(w.fd(), inFd);
      renderer.Resize(size.width, size.height);
      {
        std::lock_guard lock(st->mu);
        st->queue.push_front(WindowSizeMsg{size.width, size.height});
      }
      const auto interval = std::chrono::microseconds(1000000 / std::max(1, opts_.fps));
      try {
        Spawn(st, h.init());
        bool dirty = true;
        auto lastFrame = Clock::now() - interval;
        bool quit = false, signalled = false;
        while (!quit) {
          std::deque<Msg> batch;
          {
            std::unique_lock lock(st->mu);
            auto ready = [&] { return !st->queue.empty(); };
            if (dirty)
              st->cv.wait_until(lock, lastFrame + interval, ready);
            else
              st->cv.wait(lock, ready);
            batch.swap(st->queue);
          }
          for (auto& m : batch) {
            if (m.is<QuitMsg>()) {
              quit = true;
              break;
            }
            if (auto* s = m.as<SignalMsg>()) {
              st->exitSignal = s->sig;
              quit = signalled = true;
              break;
            }
            if (auto* b = m.as<BatchMsg>()) {
              for (const auto& c : b->cmds) Spawn(st, c);
              continue;
            }
            if (auto* q = m.as<SequenceMsg>()) {
              Submit(st, [st, cmds = q->cmds] { RunSequence(st, cmds); });
              continue;
            }
            if (auto* mm = m.as<SetMouseModeMsg>()) {
              if (auto ws = w.Write(MouseSequence(mm->mode)); !ws) throw std::runtime_error(ws.error().text());
              continue;
            }
            if (m.is<ClearScreenMsg>()) {
              renderer.Repaint();
              dirty = true;
              continue;
            }
            if (m.is<WindowSizeRequestMsg>()) {
              TermSize s = CurrentSize(w.fd(), inFd);
              st->Post(WindowSizeMsg{s.width, s.height});
              continue;
            }
            if (auto* ws = m.as<WindowSizeMsg>()) renderer.Resize(ws->width, ws->height);
            Spawn(st, h.update(m));
            dirty = true;
          }
          if (quit) break;
          if (dirty && Clock::now() >= lastFrame + interval) {
            std::string frame = renderer.Frame(h.view());
            if (!frame.empty()) {
              if (auto ws = w.Write(frame); !ws) throw std::runtime_error(ws.error().text());
            }
            lastFrame = Clock::now();
            dirty = false;
          }
        }
        if (!signalled && !opts_.altScreen) {
          std::string frame = renderer.Frame(h.view());
          (void)w.Write(frame);
        }
      } catch (const std::exception& e) {
        result = lp::Fail(lp::Error(std::string("tui: ") + e.what()));
      } catch (...) {
        result = lp::Fail(lp::Error("tui: unknown exception"));
      }
      char b = 1;
      [[maybe_unused]] ssize_t n = ::write(wakePipe[1], &b, 1);
      input.join();
      if (opts_.handleSignals) {
        for (size_t i = 0; i < std::size(kQuitSignals); ++i) ::sigaction(kQuitSignals[i], &oldQuit[i], nullptr);
        gSig.pipeWrite = -1;
      }
    }
  }
  for (int fd : {sigPipe[0], sigPipe[1], wakePipe[0], wakePipe[1], ownedFd})
    if (fd >= 0) ::close(fd);
  {
    std::lock_guard lock(st->mu);
    st->queue.clear();
  }
  return result;
}

}  // namespace tui
