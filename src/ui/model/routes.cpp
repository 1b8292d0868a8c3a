/*
 * Builds the client's routing table and finds the handler for an incoming message by its type key.
 * clientRoutes lets each feature add its routes to one table, which is const once built and shared
 * by later callers. route looks a message up there and reports whether a handler ran;
 * reportUnroutedMessage logs the type of one that was not taken.
 */
#include "ui/model/routes.h"

#include <cxxabi.h>

#include <cstdlib>
#include <stdexcept>

#include "ui/accounts/account_manager.h"
#include "ui/compose/send_results.h"
#include "ui/filters/filter_runner.h"
#include "ui/filters/summary.h"
#include "ui/input/keys.h"
#include "ui/list/destructive.h"
#include "ui/list/flag_actions.h"
#include "ui/list/read_state.h"
#include "ui/model/handlers.h"
#include "ui/model/model.h"
#include "ui/model/plugin_msgs.h"
#include "ui/model/results.h"
#include "ui/model/update_flow.h"
#include "ui/reader/source.h"
#include "ui/sidebar/folder_manage.h"
#include "ui/sync/sync_results.h"
#include "ui/triage/triage.h"

namespace lp::ui {

void MsgRoutes::add(tui::MsgTypeKey key, Handler fn) {
  // emplace leaves an existing handler in place and reports false, so a second registration throws
  // and does not silently replace the first.
  if (!handlers_.emplace(key, std::move(fn)).second)
    throw std::logic_error("message type " + msgTypeName(key) + " has two routes");
}

bool MsgRoutes::route(Model& m, const tui::Msg& msg, tui::Cmd& out) const {
  auto it = handlers_.find(msg.typeKey());
  if (it == handlers_.end()) return false;
  out = it->second(m, msg);
  return true;
}

std::string msgTypeName(tui::MsgTypeKey key) {
  if (!key) return "(empty message)";
  const char* mangled = key->info.name();
  int status = 0;
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string out = status == 0 && readable ? readable : mangled;
  // __cxa_demangle allocates its result with malloc, so it is released with free, after out has
  // copied the text; free accepts the null of a failed call.
  std::free(readable);
  return out;
}

std::shared_ptr<const MsgRoutes> clientRoutes() {
  // A local static is initialised once even with several threads calling. If a registration
  // throws, the next call tries again.
  static const std::shared_ptr<const MsgRoutes> table = [] {
    auto r = std::make_shared<MsgRoutes>();
    addLoopRoutes(*r);
    addListLoadRoutes(*r);
    addDestructiveRoutes(*r);
    addReadStateRoutes(*r);
    addFlagActionRoutes(*r);
    addFolderRoutes(*r);
    addFilterRoutes(*r);
    addFilterScreenRoutes(*r);
    addSummaryRoutes(*r);
    addSendRoutes(*r);
    addSyncRoutes(*r);
    addReaderRoutes(*r);
    addTriageRoutes(*r);
    addAccountManagerRoutes(*r);
    addResultRoutes(*r);
    addUpdateFlowRoutes(*r);
    addPluginRoutes(*r);
    addSettingsRoutes(*r);
    return std::shared_ptr<const MsgRoutes>(std::move(r));
  }();
  return table;
}

void reportUnroutedMessage(Model& m, const tui::Msg& msg) {
  // Standard error would land in the middle of the screen: the status log
  // keeps it.
  m.addToLog("unrouted message: " + msgTypeName(msg.typeKey()), true);
}

}  // namespace lp::ui
