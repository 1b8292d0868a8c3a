/*
 * Pins how plugin annotations and user overrides merge into one classification, with a source
 * recorded for each value, first on literal pairs through Compute and then on database records
 * through FromDB.
 */
#include "attention/classification.h"

#include <gtest/gtest.h>

#include "db/annotations.h"
#include "db/needs_you.h"

namespace lp::attention {
namespace {

TEST(Compute, UserOverridesWinAndPluginsFillIn) {
  EffectiveClassification none = Compute({}, {});
  EXPECT_EQ(none, EffectiveClassification{});
  EXPECT_FALSE(none.Any());

  // Values are matched without regard to case or outer blanks, and the category stays "receipts"
  // despite the empty entry before it and "other" after it.
  auto c = Compute({{"urgency", "low"}, {"urgency", " Critical "}, {"category", ""}, {"category", "Receipts"},
                    {"category", "other"}, {"needs_reply", "YES"}},
                   {});
  EXPECT_TRUE(c.Urgent);
  EXPECT_EQ(c.UrgencySource, "plugin");
  EXPECT_EQ(c.Category, "receipts");
  EXPECT_EQ(c.CategorySource, "plugin");
  EXPECT_TRUE(c.NeedsReply);
  EXPECT_FALSE(c.Important);
  EXPECT_EQ(c.ImportanceSource, "");

  // An override beats the plugin even when it switches a value off, and the source is then "user".
  // The value " Plugin " instead hands the decision back to the annotation.
  c = Compute({{"urgency", "critical"}, {"needs_reply", "true"}, {"category", "newsletter"}, {"importance", "high"}},
              {{"urgency", {"urgency", "normal"}},
               {"needs_reply", {"needs_reply", " Plugin "}},
               {"category", {"category", "none"}},
               {"importance", {"importance", "true"}}});
  EXPECT_FALSE(c.Urgent);
  EXPECT_EQ(c.UrgencySource, "user");
  EXPECT_TRUE(c.NeedsReply);
  EXPECT_EQ(c.NeedsReplySource, "plugin");
  EXPECT_EQ(c.Category, "");
  EXPECT_EQ(c.CategorySource, "user");
  EXPECT_FALSE(c.Important);  // only "high" counts, as the override store writes it
  EXPECT_EQ(c.ImportanceSource, "user");

  // A plugin's "work" category alone does not make Any() true.
  EXPECT_FALSE(Compute({{"category", "work"}}, {}).Any());
}

TEST(FromDB, CopiesRecords) {
  std::vector<db::PluginAnnotation> as = {{"p", 1, "importance", "High", 0.9, {}}};
  std::map<std::string, db::ClassificationOverride> os = {{"category", {1, "category", "work", {}}}};
  auto c = FromDB(as, os);
  EXPECT_TRUE(c.Important);
  EXPECT_EQ(c.ImportanceSource, "plugin");
  EXPECT_EQ(c.Category, "work");
  EXPECT_EQ(c.CategorySource, "user");
}

}  // namespace
}  // namespace lp::attention
