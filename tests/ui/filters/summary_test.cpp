// The AI summary: opening it, its result, and the Markdown export.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "store_support.h"
#include "ui/filters/ai_state.h"
#include "ui/filters/summary.h"
#include "ui/input/feature_calls.h"
#include "ui/input/keys.h"
#include "ui/model/messages.h"

namespace lp::ui {
namespace {

using test::StoreFixture;

class FixedSummarizer : public Summarizer {
 public:
  Result<std::string> CheckGrammar(const Context&, std::string_view t) override { return std::string(t); }
  Result<std::string> Complete(const Context&, std::string_view) override { return std::string("{}"); }
  std::string ProviderName() const override { return "Stub"; }
  Result<std::string> Summarize(const Context&, std::string_view title, std::string_view) override {
    ++calls;
    return "About " + std::string(title) + ".";
  }
  int calls = 0;
};

TEST(Summary, OpenAskOnceStoreAndMarkRead) {
  StoreFixture s;
  auto stub = std::make_shared<FixedSummarizer>();
  s.m.cfg.AI.MarkReadOnSummarize = true;
  db::Message one = *s.byUID(1);
  // Without a provider: the status says so.
  (void)openSummary(s.m, one);
  EXPECT_EQ(s.m.statusMsg, "AI not configured — press S to open settings");
  EXPECT_EQ(s.m.overlay, Overlay::kNone);

  s.m.ai->summarizer = stub;
  s.f.Drain(openSummary(s.m, one));
  EXPECT_EQ(s.m.overlay, Overlay::kSummary);
  EXPECT_FALSE(s.m.ai->summaryGenerating);
  EXPECT_EQ(s.m.ai->summaryMessage.Summary, "About One.");
  EXPECT_EQ(s.f.store->GetMessage(one.ID)->Summary, "About One.");
  EXPECT_TRUE(s.f.store->GetMessage(one.ID)->Read);

  // A stored summary opens without a request.
  (void)openSummary(s.m, *s.f.store->GetMessage(one.ID));
  EXPECT_EQ(stub->calls, 1);

  // A late result for another message leaves the open overlay's text alone.
  AISummaryFetchedMsg other;
  other.MessageID = s.byUID(3)->ID;
  other.Summary = "Three's";
  s.f.Send(other);
  EXPECT_EQ(s.m.ai->summaryMessage.Summary, "About One.");
  EXPECT_EQ(s.f.store->GetMessage(other.MessageID)->Summary, "Three's");
}

TEST(Summary, AnotherMessagesErrorStaysOutOfTheOverlay) {
  StoreFixture s;
  s.m.ai->summarizer = std::make_shared<FixedSummarizer>();
  const db::Message a = *s.byUID(1), b = *s.byUID(2);
  (void)openSummary(s.m, a);
  (void)openSummary(s.m, b);  // A's request is still running
  AISummaryFetchedMsg late;
  late.MessageID = a.ID;
  late.Err = Error("claude: 529 overloaded");
  s.m.Update(late);
  EXPECT_EQ(s.m.ai->summaryErr, "");
  EXPECT_TRUE(s.m.ai->summaryGenerating) << "B is still on its way";

  // B's own failure shows, and its summary after a retry replaces it.
  late.MessageID = b.ID;
  s.m.Update(late);
  EXPECT_EQ(s.m.ai->summaryErr, "claude: 529 overloaded");
  AISummaryFetchedMsg done;
  done.MessageID = b.ID;
  done.Summary = "About Two.";
  s.m.Update(done);
  EXPECT_EQ(s.m.ai->summaryErr, "");
  EXPECT_EQ(s.m.ai->summaryMessage.Summary, "About Two.");
}

// The overlay's hints read "c copy" and "m save .md": those keys work, as
// do the bindings' own C and M, once a summary is there.
TEST(Summary, HintedKeysCopyAndSave) {
  StoreFixture s;
  lp::test::TempDir save;
  s.m.cfg.AI.SavePath = save.path();
  db::Message one = *s.byUID(1);
  one.Summary = "About One.";
  (void)openSummary(s.m, one);
  ASSERT_EQ(s.m.overlay, Overlay::kSummary);
  for (const char* k : {"c", "C"}) EXPECT_TRUE(handleSummaryKey(s.m, tui::RunesKey(k))) << k;
  for (const char* k : {"m", "M"}) {
    s.f.Send(tui::RunesKey(k));
    EXPECT_TRUE(s.m.statusMsg.starts_with("saved → " + save.path() + "/")) << k << ": " << s.m.statusMsg;
    s.m.statusMsg.clear();
  }
  s.m.ai->summaryGenerating = true;  // nothing to copy or save yet
  EXPECT_FALSE(handleSummaryKey(s.m, tui::RunesKey("c")));
  EXPECT_FALSE(handleSummaryKey(s.m, tui::RunesKey("m")));
}

TEST(Summary, ExportPathHasNoDoubleSlash) {
  lp::test::TempDir home;
  lp::test::ScopedEnv env("HOME", home.path());
  db::Message a;
  a.ID = 1;
  a.Subject = "Notes";
  for (const std::string& save : {std::string(), std::string("~"), std::string("~/"), home.path() + "/"}) {
    auto out = saveSummaryMD(save, a, "text");
    ASSERT_FALSE(out.Err) << save << ": " << out.Err->text();
    EXPECT_EQ(out.Path, home.path() + "/notes.md") << save;
  }
  auto sub = saveSummaryMD("~/ai/", a, "text");
  EXPECT_EQ(sub.Path, home.path() + "/ai/notes.md");
}

TEST(Summary, ExportNeverOverwritesAnotherMessagesFile) {
  lp::test::TempDir dir;
  db::Message a, b;
  a.ID = 1;
  a.Subject = "Re: Q3 — Budget  Review!!";
  a.From = "Ann <ann@example.test>";
  b = a;
  b.ID = 2;
  b.From = "Bob <bob@example.test>";  // same subject, another message
  std::string save = dir.Join("notes/ai");

  auto first = saveSummaryMD(save, a, "first");
  ASSERT_FALSE(first.Err) << first.Err->text();
  EXPECT_EQ(first.Path, save + "/re-q3-budget-review.md");
  auto again = saveSummaryMD(save, a, "second");  // the same message: replaced
  EXPECT_EQ(again.Path, first.Path);
  EXPECT_NE(ReadFile(first.Path)->find("second"), std::string::npos);
  auto other = saveSummaryMD(save, b, "bob's");
  ASSERT_FALSE(other.Err);
  EXPECT_EQ(other.Path, save + "/re-q3-budget-review (2).md");
  EXPECT_NE(ReadFile(first.Path)->find("second"), std::string::npos);  // Ann's file untouched
  EXPECT_TRUE(ReadFile(other.Path)->starts_with("# Re: Q3 — Budget  Review!!\n\n**From:** Bob <bob@example.test>\n**Date:** "));
  EXPECT_TRUE(ReadFile(other.Path)->ends_with("\n\n---\n\nbob's\n"));
}

}  // namespace
}  // namespace lp::ui
