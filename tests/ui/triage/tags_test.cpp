// Tag chips: tags from a classification, colour resolution, chip texts in
// every style, fitting into a width, drawing, the message-list row, and the
// merged classification of several messages.
#include <gtest/gtest.h>

#include "../list/list_support.h"
#include "tui/style/text.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/triage/tags.h"

namespace lp::ui::test {
namespace {

// Follows a tag from classification to screen. tagsFromEffective picks the tags, chipFor gives
// each one text and a colour key for a style and a level of shrinking, layoutTags lowers that
// level or drops chips until they fit a width in cells, and renderChipsWith draws them with
// colours from a callback. The early tests feed these steps hand-built values. The last ones go
// through the model, where plugin annotations and user overrides merge into the classification
// behind the chips. This helper builds such a classification directly, without plugins.
attention::EffectiveClassification EC(bool reply, bool urgent, bool important, std::string category = "") {
  attention::EffectiveClassification ec;
  ec.NeedsReply = reply;
  ec.Urgent = urgent;
  ec.Important = important;
  ec.Category = std::move(category);
  return ec;
}

// Reduces chips to their texts, so a fitting test can compare which chips survived and how far
// they shrank; fill and width are checked separately.
std::vector<std::string> Texts(const std::vector<TagChip>& chips) {
  std::vector<std::string> out;
  for (const auto& c : chips) out.push_back(c.text);
  return out;
}

TEST(TagChips, TagsFromClassification) {
  auto all = tagsFromEffective(EC(true, true, true, "billing"));
  // Three flags leave no room for the category: "billing" is valid, yet yields no fourth tag.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].kind, tagReply);
  EXPECT_EQ(all[2].kind, tagImportant);
  std::vector<std::string> texts;
  for (const auto& t : all) texts.push_back(chipFor(t.kind, t.category, "", "pills", 0, true).text);
  EXPECT_EQ(texts, (std::vector<std::string>{"↩ REPLY", "! URGENT", "◆ IMPORTANT"}));
  // A category becomes a tag only in a strict form. Refused here are a capital, thirteen letters,
  // a leading hyphen or underscore, and the empty string. A hyphen and a digit further in are
  // fine, as "travel-2" shows below.
  for (const char* bad : {"Billing", "abcdefghijklm", "-x", "_x", ""}) {
    EXPECT_TRUE(tagsFromEffective(EC(false, false, false, bad)).empty()) << bad;
  }
  auto travel = tagsFromEffective(EC(false, false, false, "travel-2"));
  ASSERT_EQ(travel.size(), 1u);
  TagChip c = chipFor(travel[0].kind, travel[0].category, "", "pills", 0, true);
  // A category without colours of its own shares the key "category", while "github" has its own
  // key. The chip text still names the category, in capitals.
  EXPECT_EQ(c.colorKey, "category");
  EXPECT_EQ(c.text, "TRAVEL-2");
  EXPECT_EQ(chipFor(tagCategory, "github", "", "pills", 0, true).colorKey, "category.github");
}

TEST(TagChips, ColourResolution) {
  larkkit::Theme plain;  // no colours of its own
  plain.Name = "none";
  larkkit::Theme vt100;
  vt100.Name = "vt100";
  std::map<std::string, config::TagColor> table;
  struct Case {
    std::string key;
    std::map<std::string, config::TagColor> table;
    larkkit::Theme theme;
    // Foreground first, then background, the same order as in the table entries.
    TagColor want;
  };
  // A valid table entry wins over the theme, and the theme over the built-in colours of the key.
  // Each half is resolved separately: an entry {"", "#00ff00"} under vt100 changes the background
  // to #00ff00 and keeps the theme's #000000 as foreground.
  for (const auto& c : std::vector<Case>{
           {"category.github", {}, plain, {"#ffffff", "#8250df"}},
           {"category", {}, plain, {"#ffffff", "#6b7280"}},
           {"reply", {}, plain, {"#000000", "#3b82f6"}},
           {"important", {}, plain, {"#000000", "#f5a524"}},
           // Short form with capitals, normalised; a colour name is ignored.
           {"reply", {{"reply", {"#ABC", "#F00"}}}, plain, {"#aabbcc", "#ff0000"}},
           {"reply", {{"reply", {"white", "red"}}}, plain, {"#000000", "#3b82f6"}},
           // An entry under an unknown category key changes nothing; the
           // "category" entry colours every unknown key.
           {"category.travel", {{"category.travel", {"", "#112233"}}}, plain, {"#ffffff", "#6b7280"}},
           {"category.travel", {{"category", {"", "#112233"}}}, plain, {"#ffffff", "#112233"}},
           {"category.suspicious", {{"category.suspicious", {"", "#010101"}}}, plain, {"#ffffff", "#010101"}},
           {"urgent", {}, vt100, {"#000000", "#33ff33"}},
           {"urgent", {{"urgent", {"", "#00ff00"}}}, vt100, {"#000000", "#00ff00"}},
       }) {
    EXPECT_EQ(resolveTagColor(c.key, c.table, c.theme), c.want) << c.key;
  }
  larkkit::Theme t;
  t.Bg = "#000000";
  t.Fg = "#ffffff";
  t.BorderFocus = "#0000ff";
  t.Tag = "#ff00ff";
  // A theme with colours of its own lends "reply" its BorderFocus.
  EXPECT_EQ(themeTagColor("reply", t).bg, "#0000ff");
  EXPECT_FALSE(themeTagColor("category", t).bg.empty());
  // The category colour needs the theme's Fg. With that cleared the result is empty, even though
  // Bg, BorderFocus and Tag are still set.
  t.Fg.clear();
  EXPECT_TRUE(themeTagColor("category", t).bg.empty());
}

TEST(TagChips, TextsByStyleAndLevel) {
  struct Case {
    std::string style;
    TagKind kind;
    std::string category;
    // 0 is the full form, 1 the glyph alone and 2 a bare form without fill. A pills reply goes
    // from "↩ REPLY" to "↩", and to "R" when icons are off.
    int level;
    // Without icons a style falls back to plain characters: pills drop the glyph before the word,
    // while compact puts a letter there, hence "RREPLY".
    bool icons;
    std::string text;
    // filled means a background behind the text, colored any colour at all. Compact chips have
    // colour without fill; plain chips have neither and use brackets instead.
    bool filled, colored;
  };
  // Plain keeps a mail tag's own spelling, "[Work]", where pills print "WORK". An unknown style
  // name behaves like pills.
  for (const auto& c : std::vector<Case>{
           {"pills", tagReply, "", 0, true, "↩ REPLY", true, true},
           {"pills", tagReply, "", 0, false, "REPLY", true, true},
           {"pills", tagReply, "", 1, true, "↩", true, true},
           {"pills", tagReply, "", 2, false, "R", false, true},
           {"pills", tagCategory, "github", 1, true, "⚙", true, true},
           {"pills", tagCategory, "travel", 1, false, "*", true, true},
           {"pills", tagCategory, "github", 2, true, "#github", false, true},
           {"compact", tagReply, "", 0, false, "RREPLY", false, true},
           {"compact", tagImportant, "", 0, false, "^IMPORTANT", false, true},
           {"compact", tagUrgent, "", 1, true, "!", false, true},
           {"compact", tagCategory, "social", 0, true, "#social", false, true},
           {"tag-icons", tagUrgent, "", 0, true, "\uF02B", false, true},
           {"tag-icons", tagCategory, "x", 2, false, "#", false, true},
           {"glyph-pills", tagCategory, "personal", 0, false, "~", true, true},
           {"plain", tagReply, "", 0, true, "[REPLY]", false, false},
           {"plain", tagImportant, "", 1, true, "[^]", false, false},
           {"plain", tagMail, "Work", 2, true, "[Work]", false, false},
           {"unknown", tagMail, "Work", 0, true, "WORK", true, true},
       }) {
    TagChip chip = chipFor(c.kind, c.category, "", c.style, c.level, c.icons);
    EXPECT_EQ(chip.text, c.text) << c.style << " " << c.level;
    EXPECT_EQ(chip.filled, c.filled) << c.style << " " << c.level;
    EXPECT_EQ(chip.colored, c.colored) << c.style << " " << c.level;
  }
}

TEST(TagChips, FittingDropsAndShrinks) {
  // In order of rank: when even bare glyphs do not fit, chips go from the end of this list.
  const std::vector<AnnotationTag> flags = {{tagReply, "", ""}, {tagUrgent, "", ""}, {tagImportant, "", ""}};
  // "↩ REPLY" 7+2, "! URGENT" 8+2, "◆ IMPORTANT" 11+2, two gaps: 34.
  EXPECT_EQ(Texts(layoutTags(flags, "pills", "square", true, 34)),
            (std::vector<std::string>{"↩ REPLY", "! URGENT", "◆ IMPORTANT"}));
  // One cell short of the full texts, so every chip shrinks together, not just the last. Each
  // glyph takes 1+2 cells, and with two gaps that makes 11.
  auto glyphs = layoutTags(flags, "pills", "square", true, 33);
  EXPECT_EQ(Texts(glyphs), (std::vector<std::string>{"↩", "!", "◆"}));
  EXPECT_EQ(chipsWidth(glyphs), 11);
  // Five cells hold three bare glyphs and two gaps. The fill goes here because the end cells of
  // filled chips would need 11.
  auto bare = layoutTags(flags, "pills", "square", true, 5);
  EXPECT_EQ(Texts(bare), (std::vector<std::string>{"↩", "!", "◆"}));
  EXPECT_FALSE(bare[0].filled);
  // Two glyphs and a gap use up three cells, so the third flag is dropped.
  EXPECT_EQ(Texts(layoutTags(flags, "pills", "square", true, 3)), (std::vector<std::string>{"↩", "!"}));
  EXPECT_TRUE(layoutTags(flags, "pills", "square", true, 0).empty());
  // A category chip goes before any flag.
  const std::vector<AnnotationTag> withCat = {{tagCategory, "github", ""}, {tagReply, "", ""}};
  // The category stands first in the list and is still the one dropped: two glyphs with a gap
  // would need three cells.
  EXPECT_EQ(Texts(layoutTags(withCat, "pills", "none", true, 2)), (std::vector<std::string>{"↩"}));
  // Ends: square adds two cells, round adds the caps, none adds nothing.
  TagChip pill = chipFor(tagUrgent, "", "", "pills", 1, true);
  for (auto [ends, w] : std::vector<std::pair<std::string, int>>{{"square", 3}, {"round", 3}, {"none", 1}}) {
    pill.ends = ends;
    EXPECT_EQ(chipsWidth({pill}), w) << ends;
  }
}

TEST(TagChips, MailTagsOverflowKeepsTheFirst) {
  const std::vector<AnnotationTag> mail = {{tagMail, "Work", ""}, {tagMail, "Home", ""}, {tagMail, "Todo", ""}};
  // The widths below are exact. Each word takes 4+2 cells, so three with two gaps need 20; three
  // dots need 9+2 = 11.
  auto at = [&](int w) { return Texts(layoutMailTags(mail, "pills", "square", true, w)); };
  EXPECT_EQ(at(20), (std::vector<std::string>{"WORK", "HOME", "TODO"}));
  EXPECT_EQ(at(11), (std::vector<std::string>{"●", "●", "●"}));
  // Two dots, a counter and two gaps: 3+1+3+1+2 = 10. "WORK +2" would fit as well, but showing
  // more tags comes first.
  EXPECT_EQ(at(10), (std::vector<std::string>{"●", "●", "+1"}));
  // Two dots and a counter no longer fit, so the first tag gets its full text back: 6+1+2 = 9.
  EXPECT_EQ(at(9), (std::vector<std::string>{"WORK", "+2"}));
  // A dot, a gap and the counter: 3+1+2 = 6. Below that only the counter is left, and it is never
  // cut: one cell shows nothing.
  EXPECT_EQ(at(6), (std::vector<std::string>{"●", "+2"}));
  EXPECT_EQ(at(2), (std::vector<std::string>{"+3"}));
  EXPECT_TRUE(at(1).empty());
  // layoutTags hands mail tags over.
  EXPECT_EQ(Texts(layoutTags(mail, "pills", "square", true, 2)), (std::vector<std::string>{"+3"}));
}

TEST(TagChips, DrawingOwnColourAndCaps) {
  // The checks below look for 24-bit colour sequences, which a smaller colour profile would not
  // write.
  tui::SetColorProfile(tui::Profile::kTrueColor);
  TagChip own = chipFor(tagMail, "Urgent", "#FF0000", "pills", 0, true);
  own.ends = "square";
  // Stands in for theme and configuration. #123456 is 18;52;86 in decimal, the background expected
  // once the tag's own colour is invalid.
  auto colors = [](const std::string&) { return TagColor{"#ffffff", "#123456"}; };
  std::string out = renderChipsWith({own}, colors, "#000000", tui::Style());
  EXPECT_NE(out.find("48;2;255;0;0"), std::string::npos) << out;
  // The text is black, not the callback's white: a tag's own colour replaces both halves of the
  // pair, not only the background.
  EXPECT_NE(out.find("38;2;0;0;0"), std::string::npos) << out;
  EXPECT_EQ(Plain(out), " URGENT ");
  own.color = "red";  // invalid: the colour key's colours
  out = renderChipsWith({own}, colors, "#000000", tui::Style());
  EXPECT_NE(out.find("48;2;18;52;86"), std::string::npos) << out;
  own.ends = "round";
  // The caps take the place of the two blanks of square ends, so the width stays the same.
  EXPECT_EQ(Plain(renderChipsWith({own}, colors, "#000000", tui::Style())), "\uE0B6URGENT\uE0B4");
  // Neither filled nor coloured and without ends, so only the single gap between chips separates
  // it from the one before.
  TagChip more{"+2", "", false, false, "", ""};
  EXPECT_EQ(Plain(renderChipsWith({own, more}, colors, "#000000", tui::Style())), "\uE0B6URGENT\uE0B4 +2");
  EXPECT_EQ(Plain(renderTagExample("pills", "none", true, "#000000")), "GITHUB");
}

TEST(TagChips, MessageRows) {
  ListFixture lf({}, 100, 16);
  auto& m = lf.m;
  const tui::Style st;
  const std::vector<AnnotationTag> tags = {{tagReply, "", ""}, {tagCategory, "github", ""}};
  // Pills: chips two blanks after the subject, the date flush right.
  std::string row = renderMessageRow(m, "→ ", "  ", "", false, 0, st, "Hello", tags, "Mar 3", 60, "");
  // The row fills the given width exactly, chips and date included.
  EXPECT_EQ(tui::Width(row), 60);
  std::string plain = Plain(row);
  // The three blanks between the words are the first chip's end cell, the gap and the second
  // chip's start cell.
  EXPECT_NE(plain.find("  ↩ REPLY   GITHUB "), std::string::npos) << plain;
  EXPECT_TRUE(plain.ends_with("  Mar 3  ")) << plain;
  // Plain mode: bracketed text in the right-hand column before the date.
  m.styles.PlainUI = true;
  plain = Plain(renderMessageRow(m, "- ", "  ", "", false, 0, st, "Hello", tags, "Mar 3", 60, ""));
  EXPECT_TRUE(plain.ends_with("  [REPLY] [github]  Mar 3  ")) << plain;
  m.styles.PlainUI = false;
  // Too narrow for twelve subject cells and a chip: a plain row.
  plain = Plain(renderMessageRow(m, "→ ", "  ", "", false, 0, st, "Hello", tags, "Mar 3", 24, ""));
  // Equal to a row given no tags at all, so dropped chips leave neither a gap nor a shorter
  // subject behind.
  EXPECT_EQ(plain, Plain(renderMessageRow(m, "→ ", "  ", "", false, 0, st, "Hello", {}, "Mar 3", 24, "")));
  EXPECT_EQ(plain.find("REPLY"), std::string::npos);
  // The tree prefix stands before the subject and the sender.
  plain = Plain(renderMessageRow(m, "  ", "  ", "Ann", true, 10, st, "Hello", tags, "", 80, "└─ "));
  EXPECT_NE(plain.find("└─ Ann"), std::string::npos) << plain;
  EXPECT_NE(plain.find("└─ Hello"), std::string::npos) << plain;
}

TEST(TagChips, ListPaneDrawsClassificationChips) {
  ListFixture lf({}, 120, 16);
  auto& m = lf.m;
  m.cfg.Display.ShowSender = false;
  lf.Load({Msg(1, 10, 1)});
  // Annotations are looked up by message ID. A plugin's "true" for needs_reply is enough to give
  // the row its chip.
  m.plugins->annotations[1] = {db::PluginAnnotation{"p", 1, "needs_reply", "true", std::nullopt, {}}};
  std::string pane = Plain(m.renderMessagesPane());
  EXPECT_NE(pane.find("↩ REPLY"), std::string::npos) << pane;
  // The user's "false" beats the plugin's "true". The next drawing must show it without a reload.
  m.plugins->overrides[1]["needs_reply"] = db::ClassificationOverride{1, "needs_reply", "false", {}};
  pane = Plain(m.renderMessagesPane());
  EXPECT_EQ(pane.find("REPLY"), std::string::npos) << pane;
}

TEST(TagChips, MergedClassificationOfSeveralMessages) {
  ListFixture lf;
  auto& m = lf.m;
  // The two messages disagree on purpose: the first is urgent and in "work", the second needs a
  // reply and is in "billing".
  m.plugins->annotations[1] = {db::PluginAnnotation{"p", 1, "urgency", "high", std::nullopt, {}},
                              db::PluginAnnotation{"p", 1, "category", "work", std::nullopt, {}}};
  m.plugins->overrides[2]["needs_reply"] = db::ClassificationOverride{2, "needs_reply", "true", {}};
  m.plugins->annotations[2] = {db::PluginAnnotation{"p", 2, "category", "billing", std::nullopt, {}}};
  // A flag set on either message is set in the result, together with the source that set it. The
  // category cannot be combined, so the first ID in the list decides: "work", not "billing".
  auto ec = effectiveClassificationFor(m, {1, 2});
  EXPECT_TRUE(ec.Urgent);
  EXPECT_EQ(ec.UrgencySource, "plugin");
  EXPECT_TRUE(ec.NeedsReply);
  EXPECT_EQ(ec.NeedsReplySource, "user");
  EXPECT_EQ(ec.Category, "work");
  // No messages give a default classification, not an error.
  EXPECT_EQ(effectiveClassificationFor(m, {}), attention::EffectiveClassification{});
  // An override of "plugin" leaves the plugins in charge.
  m.plugins->overrides[1]["urgency"] = db::ClassificationOverride{1, "urgency", "plugin", {}};
  EXPECT_TRUE(effectiveClassificationFor(m, {1}).Urgent);
  // Without a store there is no result at all, which a caller can tell from a result without
  // overrides.
  EXPECT_FALSE(loadMessageClassificationOverrides(nullptr, {Msg(1, 10, 1)}).has_value());
}

}  // namespace
}  // namespace lp::ui::test
