#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <thread>

#include "tui/runtime/program.h"
#include "tui/runtime/renderer.h"

namespace tui {
namespace {

TEST(Renderer, RepaintsOnlyChangedLines) {
  Renderer r;
  r.Resize(10, 5);
  std::string first = r.Frame("one\ntwo\nthree");
  EXPECT_NE(first.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(first.find("\x1b[1;1Hone"), std::string::npos);
  EXPECT_NE(first.find("\x1b[3;1Hthree"), std::string::npos);
  EXPECT_EQ(r.Frame("one\ntwo\nthree"), "");

  std::string second = r.Frame("one\nTWO\nthree");
  EXPECT_NE(second.find("\x1b[2;1HTWO"), std::string::npos);
  EXPECT_EQ(second.find("\x1b[1;1H"), std::string::npos);
  EXPECT_EQ(second.find("three"), std::string::npos);
  EXPECT_TRUE(second.starts_with("\x1b[?2026h"));
  EXPECT_TRUE(second.ends_with("\x1b[?2026l"));

  // Fewer lines: the rest of the screen is cleared.
  std::string third = r.Frame("one");
  EXPECT_NE(third.find("\x1b[2;1H\x1b[J"), std::string::npos);

  // Too wide and too many lines: cut to the screen.
  std::string fourth = r.Frame("0123456789abcdef\n2\n3\n4\n5\n6\n7");
  EXPECT_NE(fourth.find("0123456789"), std::string::npos);
  EXPECT_EQ(fourth.find("abc"), std::string::npos);
  EXPECT_EQ(fourth.find("\x1b[6;1H"), std::string::npos);

  // A styled line is closed so its style cannot leak into the next one.
  std::string styled = r.Frame("\x1b[1mbold");
  EXPECT_NE(styled.find("\x1b[1mbold\x1b[0m"), std::string::npos);

  r.Resize(20, 5);
  EXPECT_NE(r.Frame("\x1b[1mbold").find("\x1b[2J"), std::string::npos);
}

// Runs a program over pipes: the test writes its keys and reads its screen.
class PipeProgram {
 public:
  PipeProgram() {
    EXPECT_EQ(::pipe(in_), 0);
    EXPECT_EQ(::pipe(out_), 0);
    reader_ = std::thread([this] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(out_[0], buf, sizeof buf)) > 0) {
        std::lock_guard lock(mu_);
        screen_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  ~PipeProgram() {
    Finish();
    ::close(in_[1]);
    ::close(in_[0]);
    ::close(out_[0]);
  }
  // Ends the output and waits until all of it was read.
  void Finish() {
    if (out_[1] < 0) return;
    ::close(out_[1]);
    out_[1] = -1;
    reader_.join();
  }
  ProgramOptions Options(bool signals = false) {
    ProgramOptions o;
    o.inputFd = in_[0];
    o.output = std::make_shared<TerminalWriter>(out_[1]);
    o.handleSignals = signals;
    return o;
  }
  void Type(std::string_view bytes) { ASSERT_EQ(::write(in_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  std::string Screen() {
    Finish();
    std::lock_guard lock(mu_);
    return screen_;
  }

 private:
  int in_[2], out_[2];
  std::thread reader_;
  std::mutex mu_;
  std::string screen_;
};

struct Ping {
  int n;
};
struct Boom {};

struct Recorder {
  std::vector<std::string> log;
  WindowSizeMsg size;
  Cmd init;
  Cmd Init() { return init; }
  Cmd Update(const Msg& m) {
    if (auto* ws = m.as<WindowSizeMsg>()) {
      size = *ws;
      log.push_back("size");
      return {};
    }
    if (auto* p = m.as<Ping>()) {
      log.push_back("ping" + std::to_string(p->n));
      return {};
    }
    if (m.is<Boom>()) throw std::runtime_error("boom");
    if (auto* k = m.as<KeyMsg>()) {
      log.push_back(k->String());
      if (k->String() == "q") return QuitCmd();
    }
    return {};
  }
  std::string View() const { return "entries " + std::to_string(log.size()); }
};

Cmd PingCmd(int n) {
  return [n] { return Msg(Ping{n}); };
}

TEST(Program, RunsCommandsAndReturnsTheFinalModel) {
  PipeProgram io;
  Program p(io.Options());
  Recorder m;
  m.init = Batch(PingCmd(1), Cmd(), Tick(std::chrono::milliseconds(20), [](auto) { return Msg(Ping{2}); }));
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    io.Type("x\x1b[A");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    io.Type("q");
  });
  auto r = p.Run(std::move(m));
  typist.join();
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_GE(r->log.size(), 5u);
  EXPECT_EQ(r->log[0], "size");  // the window size comes first
  EXPECT_EQ(r->size.width, 80);  // a pipe has no size: 80x24
  std::vector<std::string> tail(r->log.end() - 3, r->log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"x", "up", "q"}));
  EXPECT_NE(std::find(r->log.begin(), r->log.end(), "ping1"), r->log.end());
  EXPECT_NE(std::find(r->log.begin(), r->log.end(), "ping2"), r->log.end());
  std::string screen = io.Screen();
  EXPECT_NE(screen.find("\x1b[?1049h"), std::string::npos);
  EXPECT_NE(screen.find("entries"), std::string::npos);
  EXPECT_TRUE(screen.ends_with("\x1b[?1049l"));
  EXPECT_NE(screen.find("\x1b[?25h"), std::string::npos);
}

TEST(Program, SequenceKeepsOrder) {
  PipeProgram io;
  Program p(io.Options());
  Recorder m;
  m.init = Sequence(Tick(std::chrono::milliseconds(30), [](auto) { return Msg(Ping{1}); }), PingCmd(2),
                    PingCmd(3), QuitCmd());
  auto r = p.Run(std::move(m));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->log, (std::vector<std::string>{"size", "ping1", "ping2", "ping3"}));
}

TEST(Program, SendFromAnotherThreadAndMouseCommands) {
  PipeProgram io;
  Program p(io.Options());
  Recorder m;
  m.init = Batch(EnableMouseCellMotion(), [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return Msg(DisableMouse()());
  });
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    p.Send(Ping{7});
    p.Quit();
  });
  auto r = p.Run(std::move(m));
  t.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->log.back(), "ping7");
  std::string screen = io.Screen();
  EXPECT_NE(screen.find("\x1b[?1002h\x1b[?1006h"), std::string::npos);
  EXPECT_NE(screen.find("\x1b[?1002l"), std::string::npos);
}

TEST(Program, ExceptionIsAnErrorAndTheTerminalIsRestored) {
  PipeProgram io;
  Program p(io.Options());
  Recorder m;
  m.init = [] { return Msg(Boom{}); };
  auto r = p.Run(std::move(m));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "tui: boom");
  EXPECT_TRUE(io.Screen().ends_with("\x1b[?1049l"));
}

TEST(Program, TerminationSignalEndsTheLoop) {
  PipeProgram io;
  Program p(io.Options(true));
  Recorder m;
  m.init = [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(::getpid(), SIGTERM);
    return Msg();
  };
  auto r = p.Run(std::move(m));
  ASSERT_TRUE(r);
  EXPECT_EQ(p.ExitSignal(), SIGTERM);
  EXPECT_TRUE(io.Screen().ends_with("\x1b[?1049l"));
}

}  // namespace
}  // namespace tui
