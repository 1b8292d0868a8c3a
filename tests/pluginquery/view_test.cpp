/*
 * Feeds JSON text to ParseView and checks both sides of its rules: a table of views that each must
 * fail with one exact message, and one view that uses every block type near its limits and must
 * pass. The small builders produce lists of a chosen length, so a case can sit just past a limit,
 * such as 33 blocks where 32 are allowed. The messages are compared in full, so rewording one in
 * the parser means changing it here too. The accepted view is also written back to JSON and parsed
 * again.
 */
#include "pluginquery/view.h"

#include <gtest/gtest.h>

#include <string>
#include "support/status.h"
#include "support/testsupport.h"

namespace lp::pluginquery {
namespace {

using lp::test::Repeat;

// Gives a JSON array of n ones: Nums(3) is [1,1,1] and Nums(0) is []. The heatmap limit of 60
// values is tested with 61 here and with 60 in the accepting test.
std::string Nums(size_t n) {
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) out += (i ? ",1" : "1");
  return out + "]";
}

// A view of the given blocks (raw JSON, comma separated).
std::string ViewOf(const std::string& blocks) { return R"({"title":"T","blocks":[)" + blocks + "]}"; }

// Joins n copies of one JSON value with commas and adds no brackets, so it serves for blocks as
// well as for items, rows and series. With n = 0 it gives an empty string.
std::string Blocks(const std::string& one, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += (i ? "," : "") + one;
  return out;
}

// A valid block for cases whose fault lies elsewhere, so that the block itself cannot be the cause
// of the refusal.
const std::string kText = R"({"type":"text","text":"hi"})";

TEST(ParseView, RefusesEachBrokenRule) {
  struct Case {
    const char* what;
    std::string json;
    std::string message;
  };
  // Errors about the view as a whole have no number, while errors inside a block name its position
  // counted from 1. Where several things are wrong the first is reported: "second of three" has
  // faults in blocks 2 and 3 and expects block 2. Titles are measured in characters and text in
  // bytes, which is why the title case repeats a two-byte letter: 81 of them are refused for being
  // over 80, not for their 162 bytes.
  const Case cases[] = {
      {"not an object", "[]", "view: json: cannot decode array into a value of type View"},
      {"trailing data", ViewOf(kText) + " {}", "view: unexpected data after the value"},
      {"unknown member", R"({"title":"T","blocks":[],"footer":"x"})", "view: json: unknown field \"footer\""},
      {"no title", R"({"blocks":[{"type":"text","text":"x"}]})", "view title is required"},
      {"blank title", R"({"title":"   ","blocks":[{"type":"text","text":"x"}]})", "view title is required"},
      {"long title", R"({"title":")" + Repeat("é", 81) + R"(","blocks":[)" + kText + "]}",
       "view title longer than 80 characters"},
      {"hidden subtitle", R"({"title":"T","subtitle":"a\u200bb","blocks":[)" + kText + "]}",
       "view subtitle must be plain text"},
      {"no blocks", ViewOf(""), "view: blocks must list 1 to 32 blocks"},
      {"33 blocks", ViewOf(Blocks(kText, 33)), "view: blocks must list 1 to 32 blocks"},
      {"block null", ViewOf("null"), "view block 1: a block must be a JSON object"},
      {"block chart", ViewOf(R"({"type":"chart"})"),
       "view block 1: unknown block type \"chart\" (supported: stats, sparkline, bars, heatmap, table, text)"},
      {"block without type", ViewOf(R"({"text":"x"})"),
       "view block 1: unknown block type \"\" (supported: stats, sparkline, bars, heatmap, table, text)"},
      {"text with note", ViewOf(R"({"type":"text","text":"x","note":"n"})"),
       "view block 1: text blocks do not accept \"note\""},
      {"stats with kind", ViewOf(R"({"type":"stats","kind":"category","items":[{"label":"a","value":"1"}]})"),
       "view block 1: stats blocks do not accept \"kind\""},
      {"wrong JSON type", ViewOf(R"({"type":"text","text":5})"),
       "view block 1: json: cannot decode number into Block.text of type string"},
      {"unknown item member", ViewOf(R"({"type":"stats","items":[{"label":"a","value":"1","x":1}]})"),
       "view block 1: json: unknown field \"x\""},
      {"stats value and count", ViewOf(R"({"type":"stats","items":[{"label":"a","value":"1","count":3}]})"),
       "view block 1: stats items take value, not count"},
      {"stats without value", ViewOf(R"({"type":"stats","items":[{"label":"a"}]})"),
       "view block 1: value is required"},
      {"stats 9 items", ViewOf(R"({"type":"stats","items":[)" + Blocks(R"({"label":"a","value":"1"})", 9) + "]}"),
       "view block 1: items must list 1 to 8 items"},
      {"bars with value", ViewOf(R"({"type":"bars","items":[{"label":"a","value":"1"}]})"),
       "view block 1: bars items take count, not value"},
      {"bars negative", ViewOf(R"({"type":"bars","items":[{"label":"a","count":-1}]})"),
       "view block 1: values must be finite and not negative"},
      {"bars kind", ViewOf(R"({"type":"bars","kind":"pie","items":[{"label":"a","count":1}]})"),
       "view block 1: bars kind \"pie\" is not \"category\""},
      {"tone", ViewOf(R"({"type":"bars","items":[{"label":"a","count":1,"tone":"warning"}]})"),
       "view block 1: tone \"warning\" is not one of neutral, positive, attention, critical"},
      {"text with tab", ViewOf(R"({"type":"text","text":"a\tb"})"),
       "view block 1: text must be 1 to 4000 bytes of plain text (newlines allowed)"},
      {"text with CR", ViewOf(R"({"type":"text","text":"a\r\nb"})"),
       "view block 1: text must be 1 to 4000 bytes of plain text (newlines allowed)"},
      {"text 4001", ViewOf(R"({"type":"text","text":")" + Repeat("x", 4001) + "\"}"),
       "view block 1: text must be 1 to 4000 bytes of plain text (newlines allowed)"},
      {"empty text", ViewOf(R"({"type":"text","text":""})"),
       "view block 1: text must be 1 to 4000 bytes of plain text (newlines allowed)"},
      {"table row width", ViewOf(R"({"type":"table","columns":["a","b"],"cells":[["1","2","3"]]})"),
       "view block 1: every row needs 2 cells"},
      {"table 7 columns", ViewOf(R"({"type":"table","columns":["a","b","c","d","e","f","g"]})"),
       "view block 1: columns must list 1 to 6 columns"},
      {"table blank column", ViewOf(R"({"type":"table","columns":[" "]})"), "view block 1: column is required"},
      {"table control cell", ViewOf(R"({"type":"table","columns":["a"],"cells":[["\u0007"]]})"),
       "view block 1: cell must be plain text"},
      {"heatmap 61 values", ViewOf(R"({"type":"heatmap","rows":[{"values":)" + Nums(61) + "}]}"),
       "view block 1: at most 60 values"},
      {"heatmap 13 rows", ViewOf(R"({"type":"heatmap","rows":[)" + Blocks(R"({"values":[]})", 13) + "]}"),
       "view block 1: rows must list 1 to 12 rows"},
      {"sparkline 4 series", ViewOf(R"({"type":"sparkline","series":[)" + Blocks(R"({"values":[]})", 4) + "]}"),
       "view block 1: series must list 1 to 3 series"},
      {"sparkline axis", ViewOf(R"({"type":"sparkline","series":[{"values":[1]}],"end":")" + Repeat("x", 41) + "\"}"),
       "view block 1: axis label longer than 40 characters"},
      {"second of three", ViewOf(kText + R"(,{"type":"text"},{"type":"chart"})"),
       "view block 2: text must be 1 to 4000 bytes of plain text (newlines allowed)"},
  };
  for (const auto& c : cases) {
    auto v = ParseView(c.json);
    // Stops the whole test at the first view that is wrongly accepted, because the next line needs
    // an error to read. A wrong message only marks its case as failed, and the loop goes on.
    ASSERT_FALSE(v) << c.what;
    EXPECT_EQ(v.error().text(), c.message) << c.what;
  }
}

TEST(ParseView, AcceptsEveryBlockAtItsBounds) {
  // The title is 80 two-byte letters, so 160 bytes pass a limit of 80 characters. The stats item
  // has a count of 0 beside its value and is accepted, although a count of 3 is refused in the
  // table above. An empty series and a table without cells are valid as well.
  std::string json = R"({"title":")" + Repeat("é", 80) + R"(","subtitle":"s","blocks":[)" +
                     R"({"type":"stats","title":"t","items":[{"label":"a","value":"1","count":0,"tone":"positive"}]},)" +
                     R"({"type":"bars","kind":"category","items":[{"label":"a","count":2.5}]},)" +
                     R"({"type":"sparkline","series":[{"label":"x","values":[]}],"start":"Mon"},)" +
                     R"({"type":"heatmap","rows":[{"label":"r","values":)" + Nums(60) + "}]}," +
                     R"({"type":"table","columns":["a","b"]},)" + R"({"type":"text","text":")" +
                     Repeat("x", 3998) + R"(\n\n"}]})";
  auto v = ParseView(json);
  ASSERT_OK(v);
  ASSERT_EQ(v->Blocks.size(), 6u);
  EXPECT_EQ(v->Blocks[0].Items[0].Tone, "positive");
  // Counts may be fractions; they only have to be finite and not negative.
  EXPECT_EQ(v->Blocks[1].Items[0].Count, 2.5);
  EXPECT_EQ(v->Blocks[3].Rows[0].Values.size(), 60u);
  // The text limit applies after decoding: 3998 letters and two escaped newlines, one byte each
  // once decoded, make exactly 4000, although the JSON source is longer.
  EXPECT_EQ(v->Blocks[5].Text.size(), 4000u);
  // What is written back parses to the same view.
  auto again = ParseView(v->ToJSON());
  ASSERT_OK(again);
  // Compares the two views as a whole, so the round trip covers more than the few fields checked
  // one by one above. A new member of a view has to be both written by ToJSON and accepted by
  // ParseView.
  EXPECT_EQ(*again, *v);
}

}  // namespace
}  // namespace lp::pluginquery
