// Messages and commands of the event loop.
//
// A Msg holds any copyable value; the receiver asks for its type:
//   if (auto* k = msg.as<tui::KeyMsg>()) ...
// A Cmd is a function run off the loop on a worker thread; it returns at
// most one Msg (an empty Msg means "no message"). Commands may block (a
// server round trip, IMAP IDLE): each runs on its own worker. A command
// that blocks for long watches CurrentStopToken(), which asks it to end
// when the program is destroyed (its workers are joined then). A command
// that throws delivers a CommandErrorMsg instead of its message.
//
// Timers run on the loop, not on workers: Tick, Repeat and CancelTimer
// are commands the loop acts on itself.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace tui {

// A message type's identity: one record per type, its address the key a
// routing table looks a message up by.
struct MsgType {
  const std::type_info& info;
};
using MsgTypeKey = const MsgType*;

class Msg {
 public:
  Msg() = default;
  template <class T, class D = std::decay_t<T>, class = std::enable_if_t<!std::is_same_v<D, Msg>>>
  Msg(T&& value)  // NOLINT: any value converts to a message
      : holder_(std::make_shared<Holder<D>>(std::forward<T>(value))) {}

  bool empty() const { return !holder_; }
  explicit operator bool() const { return holder_ != nullptr; }
  template <class T>
  bool is() const {
    return holder_ && holder_->tag == Tag<T>();
  }
  // The key of the held value's type (null for an empty message) and the
  // key of type T.
  MsgTypeKey typeKey() const { return holder_ ? holder_->tag : nullptr; }
  template <class T>
  static MsgTypeKey KeyOf() {
    return Tag<std::decay_t<T>>();
  }
  // The value when it has type T, else nullptr.
  template <class T>
  const T* as() const {
    return is<T>() ? &static_cast<const Holder<T>*>(holder_.get())->value : nullptr;
  }

 private:
  struct Base {
    MsgTypeKey tag;
    explicit Base(MsgTypeKey t) : tag(t) {}
    virtual ~Base() = default;
  };
  template <class T>
  struct Holder : Base {
    template <class U>
    explicit Holder(U&& v) : Base(Tag<T>()), value(std::forward<U>(v)) {}
    T value;
  };
  template <class T>
  static MsgTypeKey Tag() {
    static const MsgType tag{typeid(T)};
    return &tag;
  }
  std::shared_ptr<const Base> holder_;
};

using Cmd = std::function<Msg()>;

// Runs the commands concurrently; their messages arrive in any order.
// Empty commands are dropped; none gives an empty Cmd, one gives itself.
Cmd Batch(std::vector<Cmd> cmds);
template <class... C>
Cmd Batch(C... cmds) {
  return Batch(std::vector<Cmd>{Cmd(std::move(cmds))...});
}
// Runs the commands one after another; each message is delivered before
// the next command starts.
Cmd Sequence(std::vector<Cmd> cmds);
template <class... C>
Cmd Sequence(C... cmds) {
  return Sequence(std::vector<Cmd>{Cmd(std::move(cmds))...});
}

// Timers. An id names a timer so it can be cancelled or restarted
// (starting a timer with the id of a running one replaces it).
using TimerID = uint64_t;
TimerID NewTimerID();
using TimerFn = std::function<Msg(std::chrono::system_clock::time_point)>;
// After d, delivers fn(time of firing), once. Id 0 is an anonymous timer.
Cmd Tick(std::chrono::milliseconds d, TimerFn fn, TimerID id = 0);
// Every d, delivers fn(time of firing) until cancelled.
Cmd Repeat(std::chrono::milliseconds d, TimerFn fn, TimerID id);
Cmd CancelTimer(TimerID id);

// The stop request of the worker running the current command (a token
// that never stops outside a worker).
std::stop_token CurrentStopToken();

// Delivered to Update when a command threw: what it said.
struct CommandErrorMsg {
  std::string Text;
};

// Messages the loop acts on itself.
struct QuitMsg {};
struct BatchMsg {
  std::vector<Cmd> Cmds;
};
struct SequenceMsg {
  std::vector<Cmd> Cmds;
};
enum class MouseMode { kNone, kCellMotion, kAllMotion };
struct SetMouseModeMsg {
  MouseMode Mode;
};
struct ClearScreenMsg {};
struct StartTimerMsg {
  TimerID ID = 0;
  std::chrono::milliseconds Delay{0};
  bool Repeat = false;
  TimerFn Fn;
};
struct CancelTimerMsg {
  TimerID ID = 0;
};
struct WindowSizeRequestMsg {};

// Ends the program after the current message.
Msg Quit();
inline Cmd QuitCmd() { return [] { return Quit(); }; }
// Mouse reporting on (press, release, drag motion) / on with all motion / off.
Cmd EnableMouseCellMotion();
Cmd EnableMouseAllMotion();
Cmd DisableMouse();
// Repaints the whole screen on the next frame.
Cmd ClearScreen();
// Asks for a WindowSizeMsg with the current size.
Cmd WindowSize();

// The terminal's size in cells (sent at start and on every resize).
struct WindowSizeMsg {
  int Width = 0;
  int Height = 0;
};

}  // namespace tui
