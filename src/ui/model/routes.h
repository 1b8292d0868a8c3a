// The client's routing table: one handler per message type.
//
// Each feature registers the types it handles in one function of its own
// (addSyncRoutes in ui/sync/sync_results.cpp, ...), with handlers that stay
// in that file:
//   void addSyncRoutes(MsgRoutes& r) {
//     r.on<AccountsLoadedMsg>(onAccountsLoaded);  // tui::Cmd(Model&, const AccountsLoadedMsg&)
//   }
// clientRoutes() (routes.cpp) builds the table once from all of them, so a
// type's handler is found with one search for on<TypeName>. A type registered twice stops
// the build of the table with an error naming the type.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "tui/runtime/msg.h"

namespace lp::ui {

struct Model;

class MsgRoutes {
 public:
  // A handler that reads the whole message (for one that takes several types).
  using Handler = std::function<tui::Cmd(Model&, const tui::Msg&)>;

  // fn(Model&, const T&) returns the command or nothing.
  template <class T, class F>
  MsgRoutes& on(F fn) {
    add(tui::Msg::KeyOf<T>(), [fn = std::move(fn)](Model& m, const tui::Msg& msg) -> tui::Cmd {
      const T& value = *msg.as<T>();
      if constexpr (std::is_void_v<std::invoke_result_t<F&, Model&, const T&>>) {
        fn(m, value);
        return {};
      } else {
        return fn(m, value);
      }
    });
    return *this;
  }
  // The same for a function name that is overloaded by message type.
  template <class T>
  MsgRoutes& on(tui::Cmd (*fn)(Model&, const T&)) {
    return on<T, tui::Cmd (*)(Model&, const T&)>(fn);
  }
  // T's messages go whole to fn.
  template <class T>
  MsgRoutes& onMsg(Handler fn) {
    add(tui::Msg::KeyOf<T>(), std::move(fn));
    return *this;
  }

  // Runs msg's handler; false (out untouched) when its type has none.
  bool route(Model& m, const tui::Msg& msg, tui::Cmd& out) const;
  bool has(tui::MsgTypeKey key) const { return handlers_.contains(key); }
  template <class T>
  bool has() const {
    return has(tui::Msg::KeyOf<T>());
  }
  size_t size() const { return handlers_.size(); }

 private:
  // Throws std::logic_error naming the type when it has a handler already.
  void add(tui::MsgTypeKey key, Handler fn);
  std::unordered_map<tui::MsgTypeKey, Handler> handlers_;
};

// The readable name of a message type ("lp::ui::AccountsLoadedMsg").
std::string msgTypeName(tui::MsgTypeKey key);

// The client's table, built on first use from every feature's routes.
// Throws std::logic_error when a type is registered twice.
std::shared_ptr<const MsgRoutes> clientRoutes();

// A message that neither a route nor an open screen took. Debug builds
// write it to the status log ("unrouted message: <type>"); release builds
// drop it.
#ifdef NDEBUG
inline constexpr bool kReportUnroutedMessages = false;
#else
inline constexpr bool kReportUnroutedMessages = true;
#endif
void reportUnroutedMessage(Model& m, const tui::Msg& msg);

// The loop's own messages: the status clear, the pill fade, the spinner,
// the reader's selection tick, images and command errors (update.cpp).
void addLoopRoutes(MsgRoutes& r);

}  // namespace lp::ui
