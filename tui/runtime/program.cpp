// The event loop in three parts around one message queue:
//  - the input reader (a thread) turns terminal bytes and signals into
//    messages;
//  - the loop thread handles messages (Update, timers, the loop's own
//    commands) and starts commands on the worker pool;
//  - the renderer draws the view when something changed, at most fps
//    times a second.
// The terminal changes of a run are a stack of undos (TerminalChanges)
// that unwinds on every way out.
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
#include <list>
#include <thread>

#include "base/ignore.h"
#include "tui/runtime/frame_memory.h"
#include "tui/runtime/input_parser.h"
#include "tui/runtime/renderer.h"
#include "tui/runtime/timers.h"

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

lp::Error SysError(std::string_view what) {
  return lp::Error("tui: " + std::string(what) + ": " + std::strerror(errno));
}

// What signal handlers need; one program owns the terminal at a time.
struct SignalTarget {
  std::atomic<int> pipeWrite{-1};
  std::atomic<bool> rawActive{false};
  int ttyFd = -1;
  int outFd = -1;
  termios saved{};
  char restore[256] = {};
  std::atomic<size_t> restoreLen{0};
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
  if (gSig.rawActive.load()) ::tcsetattr(gSig.ttyFd, TCSANOW, &gSig.saved);
  if (gSig.outFd >= 0) {
    [[maybe_unused]] ssize_t n = ::write(gSig.outFd, gSig.restore, gSig.restoreLen.load());
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH};
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

struct SignalMsg {
  int Sig;
};
// The input side failed: the run ends with this error.
struct LoopErrorMsg {
  std::string Text;
};

// A file descriptor closed with its owner.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

lp::Status MakePipe(Fd& read, Fd& write, int flags) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC | flags) != 0) return lp::Fail(SysError("pipe"));
  read = Fd(p[0]);
  write = Fd(p[1]);
  return {};
}

// The terminal changes of one run. Every change is made through this
// stack with its undo, and the undos run in reverse order when it goes
// out of scope. The escape-sequence undos are also kept where the crash
// handler can write them.
class TerminalChanges {
 public:
  TerminalChanges(TerminalWriter& w, bool forSignals) : w_(w), forSignals_(forSignals) {}
  TerminalChanges(const TerminalChanges&) = delete;
  TerminalChanges& operator=(const TerminalChanges&) = delete;
  ~TerminalChanges() {
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
      if (!it->Bytes.empty()) LP_IGNORE(w_.Write(it->Bytes), "nothing is left to tell if the terminal is gone");
      if (it->fn) it->fn();
    }
    if (forSignals_) gSig.restoreLen = 0;
  }

  // Writes `set` and registers `undo` to be written at the end.
  lp::Status Mode(std::string_view set, std::string undo) {
    if (auto s = w_.Write(set); !s) return s;
    undo_.push_back({std::move(undo), {}});
    Publish();
    return {};
  }
  // Registers the undo of a change made by the caller.
  void Undo(std::function<void()> fn) { undo_.push_back({{}, std::move(fn)}); }

 private:
  void Publish() {
    if (!forSignals_) return;
    std::string all;
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) all += it->Bytes;
    size_t n = std::min(all.size(), sizeof gSig.restore);
    gSig.restoreLen = 0;
    std::memcpy(gSig.restore, all.data(), n);
    gSig.restoreLen = n;
  }
  struct Entry {
    std::string Bytes;
    std::function<void()> fn;
  };
  TerminalWriter& w_;
  bool forSignals_;
  std::vector<Entry> undo_;
};

lp::Status RawMode(TerminalChanges& changes, int fd, bool forSignals) {
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return {};  // not a terminal (a pipe in tests): read as it is
  termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) return lp::Fail(SysError("raw mode"));
  if (forSignals) {
    gSig.ttyFd = fd;
    gSig.saved = saved;
    gSig.rawActive = true;
  }
  changes.Undo([fd, saved, forSignals] {
    ::tcsetattr(fd, TCSANOW, &saved);
    if (forSignals) gSig.rawActive = false;
  });
  return {};
}

// Installs handler for the signals and registers putting the old ones back.
template <size_t N>
void Handlers(TerminalChanges& changes, const int (&sigs)[N], void (*handler)(int), int flags) {
  auto old = std::make_shared<std::array<struct sigaction, N>>();
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  for (size_t i = 0; i < N; ++i) ::sigaction(sigs[i], &sa, &(*old)[i]);
  changes.Undo([&sigs, old] {
    for (size_t i = 0; i < N; ++i) ::sigaction(sigs[i], &(*old)[i], nullptr);
  });
}

TermSize CurrentSize(int outFd, int inFd) {
  TermSize s = GetTermSize(outFd);
  if (s.Width <= 0 || s.Height <= 0) s = GetTermSize(inFd);
  if (s.Width <= 0 || s.Height <= 0) {
    const char* c = std::getenv("COLUMNS");
    const char* l = std::getenv("LINES");
    s.Width = c ? std::atoi(c) : 0;
    s.Height = l ? std::atoi(l) : 0;
    if (s.Width <= 0) s.Width = 80;
    if (s.Height <= 0) s.Height = 24;
  }
  return s;
}

thread_local std::stop_token tStop;

}  // namespace

std::stop_token CurrentStopToken() { return tStop; }

namespace internal {

// Commands run on a pool of joined threads: a command gets an idle
// worker or a new one; workers idle for 30 s end. Destroying the pool asks
// running commands to stop (CurrentStopToken) and joins every worker.
class WorkerPool {
 public:
  ~WorkerPool() {
    std::list<Worker> all;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      all.swap(workers_);
    }
    for (auto& w : all) w.thread.request_stop();
    cv_.notify_all();
    // The jthreads join as the list goes.
  }

  void Submit(std::function<void()> job) {
    std::list<Worker> finished;
    std::lock_guard lock(mu_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), workers_, it);
      it = next;
    }
    if (idle_ < static_cast<int>(jobs_.size())) {
      auto& w = workers_.emplace_back();
      w.thread = std::jthread([this, &w](std::stop_token st) { Run(st, w); });
    } else {
      cv_.notify_one();
    }
    // Finished workers are joined here, outside nothing but this call.
  }

 private:
  struct Worker {
    std::jthread thread;
    std::atomic<bool> done{false};
  };

  void Run(std::stop_token st, Worker& self) {
    tStop = st;
    std::unique_lock lock(mu_);
    while (true) {
      ++idle_;
      bool got = cv_.wait_for(lock, st, std::chrono::seconds(30), [&] { return !jobs_.empty(); });
      --idle_;
      if (!got) break;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
    self.done = true;
  }

  std::mutex mu_;  // guards jobs_, idle_, workers_, stopping_
  std::condition_variable_any cv_;
  std::deque<std::function<void()>> jobs_;
  std::list<Worker> workers_;
  int idle_ = 0;
  bool stopping_ = false;
};

}  // namespace internal

struct Program::State {
  std::mutex mu;  // guards queue
  std::condition_variable cv;
  std::deque<Msg> queue;

  std::atomic<int> exitSignal{0};
  std::shared_ptr<TerminalWriter> writer;
  internal::WorkerPool pool;  // last: joined first, while the queue still exists

  void Post(Msg m) {
    {
      std::lock_guard lock(mu);
      queue.push_back(std::move(m));
    }
    cv.notify_one();
  }

  // Runs a command on a worker; its message, or its exception, comes back.
  void Spawn(Cmd cmd) {
    if (!cmd) return;
    pool.Submit([this, cmd = std::move(cmd)] { Deliver(cmd); });
  }
  void Deliver(const Cmd& cmd) {
    try {
      Msg m = cmd();
      if (m) Post(std::move(m));
    } catch (const std::exception& e) {
      Post(CommandErrorMsg{e.what()});
    } catch (...) {
      Post(CommandErrorMsg{"unknown exception"});
    }
  }

  // A sequence runs on one worker; a timer inside it is waited for there,
  // so the next command starts after the timer's message.
  void RunSequence(const std::vector<Cmd>& cmds) {
    for (const auto& c : cmds) {
      Msg m;
      try {
        m = c();
      } catch (const std::exception& e) {
        m = CommandErrorMsg{e.what()};
      } catch (...) {
        m = CommandErrorMsg{"unknown exception"};
      }
      if (auto* seq = m.as<SequenceMsg>()) {
        RunSequence(seq->Cmds);
      } else if (auto* t = m.as<StartTimerMsg>(); t && !t->Repeat) {
        std::mutex waitMu;
        std::condition_variable_any waitCv;
        std::unique_lock lock(waitMu);
        std::stop_token st = CurrentStopToken();
        waitCv.wait_for(lock, st, t->Delay, [] { return false; });
        if (st.stop_requested()) return;
        if (t->Fn) Deliver([fn = t->Fn] { return fn(std::chrono::system_clock::now()); });
      } else if (m) {
        Post(std::move(m));
      }
    }
  }
};

namespace {

// Reads the terminal and the signal pipe on its own thread and posts what
// it finds; ends when the wake pipe is written (on destruction).
class InputReader {
 public:
  InputReader(Program::State& st, int inFd, int sigFd, int outFd) {
    if (auto s = MakePipe(wakeRead_, wakeWrite_, 0); !s) {
      error_ = s.error().text();
      return;
    }
    thread_ = std::jthread([&st, inFd, sigFd, outFd, wake = wakeRead_.get()] { Read(st, inFd, sigFd, wake, outFd); });
  }
  ~InputReader() {
    if (wakeWrite_.get() >= 0) {
      char b = 1;
      [[maybe_unused]] ssize_t n = ::write(wakeWrite_.get(), &b, 1);
    }
    if (thread_.joinable()) thread_.join();
  }
  const std::string& error() const { return error_; }

 private:
  static void Read(Program::State& st, int inFd, int sigFd, int wakeFd, int outFd) {
    InputParser parser;
    std::vector<InputEvent> events;
    bool inputOpen = true;
    char buf[4096];
    while (true) {
      pollfd fds[3] = {{wakeFd, POLLIN, 0}, {sigFd, POLLIN, 0}, {inputOpen ? inFd : -1, POLLIN, 0}};
      int timeout = parser.Pending() && !parser.InPaste() ? static_cast<int>(InputParser::kEscTimeout.count()) : -1;
      int r = ::poll(fds, 3, timeout);
      if (r < 0) {
        if (errno == EINTR) continue;
        st.Post(LoopErrorMsg{SysError("poll").text()});
        return;
      }
      if (fds[0].revents) return;
      if (r == 0) parser.Flush(events);
      if (fds[1].revents & POLLIN) {
        unsigned char sigs[16];
        ssize_t n = ::read(sigFd, sigs, sizeof sigs);
        for (ssize_t i = 0; i < n; ++i) {
          if (sigs[i] == SIGWINCH) {
            TermSize s = CurrentSize(outFd, inFd);
            st.Post(WindowSizeMsg{s.Width, s.Height});
          } else {
            st.Post(SignalMsg{sigs[i]});
          }
        }
      }
      if (inputOpen && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
        ssize_t n = ::read(inFd, buf, sizeof buf);
        if (n > 0) {
          parser.Feed(std::string_view(buf, static_cast<size_t>(n)), events);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          inputOpen = false;  // end of input: the program goes on (a pipe in tests, a closed tty)
          parser.Flush(events);
        }
      }
      for (auto& ev : events) {
        if (auto* k = std::get_if<KeyMsg>(&ev))
          st.Post(std::move(*k));
        else
          st.Post(std::get<MouseMsg>(ev));
      }
      events.clear();
    }
  }

  Fd wakeRead_, wakeWrite_;
  std::jthread thread_;
  std::string error_;
};

// Message handling and rendering on the loop thread.
class Loop {
 public:
  Loop(Program::State& st, const ProgramOptions& opts, TerminalWriter& w, int inFd, Program::Hooks& h)
      : st_(st), opts_(opts), w_(w), inFd_(inFd), h_(h),
        interval_(std::chrono::microseconds(1000000 / std::max(1, opts.Fps))) {}

  // Runs until a quit; throws what Update, View or the terminal throw.
  void Run() {
    TermSize size = CurrentSize(w_.fd(), inFd_);
    renderer_.Resize(size.Width, size.Height);
    const char* term = std::getenv("TERM");
    renderer_.SetEraseRuns(ErasesWithBackground(term ? term : ""));
    {
      std::lock_guard lock(st_.mu);
      st_.queue.push_front(WindowSizeMsg{size.Width, size.Height});
    }
    Start(h_.init());
    lastFrame_ = Clock::now() - interval_;
    while (!quit_) {
      for (auto& m : Wait()) {
        Handle(m);
        if (quit_) break;
      }
      for (auto& m : timers_.FireDue(Clock::now())) {
        if (quit_) break;
        Handle(m);
      }
      if (!quit_) Render(false);
    }
    if (!signalled_ && !opts_.AltScreen) Render(true);  // the last view stays on the normal screen
  }
  const std::string& error() const { return error_; }

 private:
  // The next batch of messages: waits until one arrives, a timer is due
  // or a pending frame may be drawn.
  std::deque<Msg> Wait() {
    std::deque<Msg> batch;
    std::unique_lock lock(st_.mu);
    auto ready = [&] { return !st_.queue.empty(); };
    Clock::time_point until = timers_.NextDue();
    if (dirty_) until = std::min(until, lastFrame_ + interval_);
    if (until == Clock::time_point::max())
      st_.cv.wait(lock, ready);
    else
      st_.cv.wait_until(lock, until, ready);
    batch.swap(st_.queue);
    return batch;
  }

  void Start(Cmd c) {
    if (c) st_.Spawn(std::move(c));
  }

  void Handle(const Msg& m) {
    if (m.is<QuitMsg>()) {
      quit_ = true;
    } else if (auto* s = m.as<SignalMsg>()) {
      st_.exitSignal = s->Sig;
      quit_ = signalled_ = true;
    } else if (auto* e = m.as<LoopErrorMsg>()) {
      error_ = e->Text;
      quit_ = true;
    } else if (auto* b = m.as<BatchMsg>()) {
      for (const auto& c : b->Cmds) Start(c);
    } else if (auto* q = m.as<SequenceMsg>()) {
      st_.pool.Submit([&st = st_, cmds = q->Cmds] { st.RunSequence(cmds); });
    } else if (auto* t = m.as<StartTimerMsg>()) {
      auto delay = std::chrono::duration_cast<Clock::duration>(t->Delay);
      timers_.Start(t->ID, Clock::now() + delay, t->Repeat ? delay : Clock::duration::zero(), t->Fn);
    } else if (auto* c = m.as<CancelTimerMsg>()) {
      timers_.Cancel(c->ID);
    } else if (auto* mm = m.as<SetMouseModeMsg>()) {
      if (auto ws = w_.Write(MouseSequence(mm->Mode)); !ws) throw std::runtime_error(ws.error().text());
    } else if (m.is<ClearScreenMsg>()) {
      renderer_.Repaint();
      dirty_ = true;
    } else if (m.is<WindowSizeRequestMsg>()) {
      TermSize s = CurrentSize(w_.fd(), inFd_);
      st_.Post(WindowSizeMsg{s.Width, s.Height});
    } else {
      if (auto* ws = m.as<WindowSizeMsg>()) renderer_.Resize(ws->Width, ws->Height);
      Start(h_.update(m));
      dirty_ = true;
    }
  }

  void Render(bool force) {
    if (!force && (!dirty_ || Clock::now() < lastFrame_ + interval_)) return;
    CursorPlacement cursor = h_.cursor ? h_.cursor() : CursorPlacement{};
    std::string frame = renderer_.Frame(h_.view(), cursor);
    if (!frame.empty()) {
      if (auto ws = w_.Write(frame); !ws) throw std::runtime_error(ws.error().text());
    }
    lastFrame_ = Clock::now();
    dirty_ = false;
  }

  Program::State& st_;
  const ProgramOptions& opts_;
  TerminalWriter& w_;
  int inFd_;
  Program::Hooks& h_;
  const Clock::duration interval_;
  Renderer renderer_;
  TimerQueue timers_;
  Clock::time_point lastFrame_;
  bool dirty_ = true, quit_ = false, signalled_ = false;
  std::string error_;
};

// Opens the input: standard input when it is a terminal, else /dev/tty.
lp::Result<int> InputFd(int wanted, Fd& owned) {
  if (wanted >= 0) return wanted;
  if (::isatty(STDIN_FILENO)) return STDIN_FILENO;
  owned = Fd(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (owned.get() < 0) return lp::Fail(SysError("open /dev/tty"));
  return owned.get();
}

}  // namespace

Program::Program(ProgramOptions opts) : st_(std::make_unique<State>()), opts_(std::move(opts)) {
  KeepFrameMemory();
  st_->writer = opts_.Output ? opts_.Output : std::make_shared<TerminalWriter>(STDOUT_FILENO);
}

Program::~Program() = default;

void Program::Send(Msg m) { st_->Post(std::move(m)); }
int Program::ExitSignal() const { return st_->exitSignal.load(); }
std::shared_ptr<TerminalWriter> Program::Writer() const { return st_->writer; }

lp::Status Program::RunLoop(Hooks& h) {
  State& st = *st_;
  st.exitSignal = 0;
  TerminalWriter& w = *st.writer;
  Fd ownedIn, sigRead, sigWrite;
  auto in = InputFd(opts_.InputFd, ownedIn);
  if (!in) return lp::Fail(in.error());
  if (auto s = MakePipe(sigRead, sigWrite, O_NONBLOCK); !s) return s;

  lp::Status result;
  {
    const bool sig = opts_.HandleSignals;
    TerminalChanges changes(w, sig);
    auto setUp = [&]() -> lp::Status {
      if (auto s = RawMode(changes, *in, sig); !s) return s;
      if (sig) {
        gSig.outFd = w.fd();
        Handlers(changes, kCrashSignals, OnCrash, 0);
      }
      if (opts_.AltScreen)
        if (auto s = changes.Mode("\x1b[?1049h", "\x1b[0m\x1b[?1049l"); !s) return s;
      if (auto s = changes.Mode("\x1b[?25l", "\x1b[0m\x1b[?25h"); !s) return s;
      if (auto s = changes.Mode("\x1b[?7l", "\x1b[?7h"); !s) return s;
      if (opts_.BracketedPaste)
        if (auto s = changes.Mode("\x1b[?2004h", "\x1b[?2004l"); !s) return s;
      if (auto s = changes.Mode(opts_.Mouse != MouseMode::kNone ? MouseSequence(opts_.Mouse) : "",
                                MouseSequence(MouseMode::kNone));
          !s)
        return s;
      if (sig) {
        gSig.pipeWrite = sigWrite.get();
        changes.Undo([] { gSig.pipeWrite = -1; });
        Handlers(changes, kQuitSignals, OnSignal, SA_RESTART);
      }
      return {};
    };
    result = setUp();
    if (result) {
      InputReader reader(st, *in, sigRead.get(), w.fd());
      Loop loop(st, opts_, w, *in, h);
      try {
        if (!reader.error().empty()) throw std::runtime_error(reader.error());
        loop.Run();
        if (!loop.error().empty()) result = lp::Fail(lp::Error(loop.error()));
      } catch (const std::exception& e) {
        result = lp::Fail(lp::Error(std::string("tui: ") + e.what()));
      } catch (...) {
        result = lp::Fail(lp::Error("tui: unknown exception"));
      }
    }
  }
  {
    std::lock_guard lock(st.mu);
    st.queue.clear();
  }
  return result;
}

}  // namespace tui
