// A plugin the user accepted in an earlier run of the client: the record
// the plugin list's acceptance writes, made in the client's store before
// the client starts.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/fs.h"
#include "db/db.h"
#include "plugin/manager.h"
#include "support/status.h"
#include "ui/plugins/plugin_grants.h"

namespace lp::test {

// dataHome is the client's XDG_DATA_HOME; pluginDir the plugin's folder.
inline void AcceptPlugin(const std::string& dataHome, const std::string& pluginDir) {
  auto p = plugin::LoadPlugin(pluginDir);
  ASSERT_OK(p);
  ASSERT_OK(EnsureDir(dataHome + "/larkpost", 0700));
  auto store = db::OpenPath(dataHome + "/larkpost/mail.db");
  ASSERT_OK(store);
  ASSERT_OK(ui::recordPluginGrant(**store, *p));
  ASSERT_OK((*store)->Close());
}

}  // namespace lp::test
