// A client model for the plugin screens: a throw-away store with one
// account, its inbox and a few messages on the list, and a plugins
// directory the tests write script plugins into.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../../plugin/plugin_fixture.h"
#include "db/db.h"
#include "support/testsupport.h"
#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "ui/model/model.h"

namespace lp::ui::test {

struct PluginScreen {
  lp::test::TempDir dir;
  std::string pluginsDir;
  std::shared_ptr<db::DB> store;
  Model m;
  int64_t inboxID = 0;
  std::vector<db::Message> messages;  // as stored, in list order

  explicit PluginScreen(int messageCount = 3, int w = 100, int h = 30);
  ~PluginScreen();

  // Writes a Python plugin (manifest id/name "Test <id>", extra manifest
  // lines, script body after the prelude), reloads the registry and accepts
  // what the plugin asks for, as the user would have.
  void addPlugin(const std::string& id, const std::string& manifestExtra, const std::string& body);
  // The same plugin dropped into the folder: nothing accepted of it.
  void dropPlugin(const std::string& id, const std::string& manifestExtra, const std::string& body);
  // Records the user's acceptance of the plugin as it is now, and reloads.
  void accept(const std::string& id);
  // Reloads the registry from pluginsDir.
  void reload();

  tui::Cmd key(const std::string& name) { return m.Update(tui::KeyFromName(name)); }
  // Runs a command the way the loop would and feeds every message it
  // answers back into Update (timers are skipped), up to `depth` rounds.
  void drain(tui::Cmd c, int depth = 4);
};

}  // namespace lp::ui::test
