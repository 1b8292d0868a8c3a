#include <gtest/gtest.h>

#include "support/plugin_world.h"

namespace lp::test {
namespace {

TEST(PluginWorldSetUp, Builds) {
  for (WorldUser who : {WorldUser::Self, WorldUser::Ordinary}) {
    std::string why;
    auto w = PluginWorld::Make(who, &why);
    ASSERT_TRUE(w) << why;
    auto r = w->Run({"secret-tool", "search", "--all", "application", "larkpost"});
    ASSERT_TRUE(r.has_value());
    EXPECT_NE((r->Out + r->Err).find(PluginWorld::kKeychainSecret), std::string::npos) << r->Out << r->Err;
    std::fprintf(stderr, "%s %d %s\n", w->user().c_str(), w->uid(), w->openKey().c_str());
  }
}

}  // namespace
}  // namespace lp::test
