/*
 * Checks how text that comes from plugins is cleaned and laid out before it is shown. The
 * sanitizing cases compare a form that keeps line breaks with one that is squeezed into a single
 * line. The error cases shorten paths and split messages into display lines, while the data cases
 * turn JSON or plain text into an indented listing with capped size. The functions are called
 * directly with literal input, so no screen or plugin is needed.
 */
#include "ui/plugins/sanitize.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lp::ui {
namespace {

TEST(SanitizePluginText, TableOfHostileText) {
  // Each input has two expected forms. One literal is split before "f" because a hex escape would
  // otherwise take that letter as another digit.
  struct Case {
    std::string in, text, line;
  } cases[] = {
      {"a\r\nb", "a\nb", "a b"},
      {"\x1b[31mred\x1b[0m", "[31mred[0m", "[31mred[0m"},
      {"x\xff\xfey", "x??y", "x??y"},
      {"rep\xEF\xBF\xBDl", "rep?l", "rep?l"},
      {"v\vf\fn\xC2\x85l\xE2\x80\xA8p\xE2\x80\xA9", "v\nf\nn\nl\np\n", "v f n l p"},
      {"tab\there", "tab here", "tab here"},
      // soft hyphen, zero-width space, bidi override, byte-order mark, bell, DEL, C1
      {"s\xC2\xADo\xE2\x80\x8B" "f\xE2\x80\xAEt\xEF\xBB\xBF!\x07\x7f\xC2\x9B", "soft!", "soft!"},
      {" \t\n  \n", "  \n  \n", ""},
      {"  été  中文  ", "  été  中文  ", "été 中文"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitizePluginText(c.in), c.text) << c.in;
    // The line form also joins runs of blanks and trims both ends, so "v\nf\nn\nl\np\n" becomes "v
    // f n l p" and pure whitespace becomes empty.
    EXPECT_EQ(sanitizePluginLine(c.in), c.line) << c.in;
  }
}

TEST(DisplayPluginError, ShortensThePluginsDirectory) {
  const std::string dir = "/home/u/.config/larkpost/plugins";
  EXPECT_EQ(displayPluginError(dir, Error("start " + dir + "/mail.stats/run: no such file")),
            "start plugins/mail.stats/run: no such file");
  EXPECT_EQ(displayPluginError(dir, "read plugin directory: open " + dir + ": denied"),
            "read plugin directory: open plugins: denied");
  // An empty directory shortens nothing, but the text is still flattened: the newline, escape byte
  // and space end up as one space.
  EXPECT_EQ(displayPluginError("", "open /x/plugins/a:\n\x1b bad"), "open /x/plugins/a: bad");
}

TEST(DisplayPluginError, LinesSplitUnknownKeysAndDropBlankLines) {
  // The directory is shown as "plugins" whatever its real name, here "/p". The key list after the
  // colon is split at its commas, and a hint about versions is added.
  const auto lines = displayPluginErrorLines(
      "/p", "plugin /p/a failed\n\n   \nresponse:  data has unknown keys: score, verdict");
  const std::vector<std::string> want = {
      "plugin plugins/a failed",
      "response: data has unknown keys:",
      "  • score",
      "  • verdict",
      "this LarkPost may be older than the plugin; update LarkPost or the plugin",
  };
  EXPECT_EQ(lines, want);
  EXPECT_EQ(displayPluginErrorLines("", "one\r\n\ttwo  three"), (std::vector<std::string>{"one", "two three"}));
}

TEST(FormatPluginData, LaysOutValues) {
  // Objects are listed by sorted key with two more spaces per level. A null inside reads "none",
  // while a null on its own gives empty text.
  struct Case {
    std::string data, want;
  } cases[] = {
      {R"({"category":"Newsletter","scores":{"spam":0.12},"tags":["promo","weekly"],"sender_value":null})",
       "Category: Newsletter\nScores:\n  Spam: 0.12\nSender Value: none\nTags:\n  - promo\n  - weekly"},
      {"  null  ", ""},
      {" \n ", ""},
      {"[]", "None"},
      {"{}", "None"},
      {R"({"a":{}})", "A: None"},
      {R"({"a":[]})", "A:\n  None"},
      {R"({"n":1.50,"big":123456789012345678901234,"neg":-7,"e":1e3})",
       "Big: 123456789012345678901234\nE: 1e3\nN: 1.50\nNeg: -7"},
      {R"({"ok":true,"bad":false})", "Bad: no\nOk: yes"},
      {R"([1,{"b":2,"a":[true]},[3]])", "- 1\n-\n  A:\n    - yes\n  B: 2\n-\n  - 3"},
      // keys sort by bytes; a repeated key keeps its last value
      {R"({"b":1,"B":2,"b":3})", "B: 2\nB: 3"},
      {"\"just text\"", "just text"},
      {"plain answer\x1b[2J\r\nline two", "plain answer[2J\nline two"},
      {R"({"x":1} trailing words)", "X: 1"},
      {R"({"say":"hi\u001b[31m\nthere"})", "Say: hi[31m\nthere"},
  };
  // Numbers keep their source spelling, so 1.50 and a 24-digit integer come out unchanged. Text
  // that is not JSON is shown as cleaned text.
  for (const auto& c : cases) EXPECT_EQ(formatPluginData(c.data), c.want) << c.data;
}

TEST(FormatPluginData, CapsLinesAndBytes) {
  std::string many;
  for (int i = 0; i < 300; ++i) many += "line\n";
  const std::string shown = formatPluginData(many);
  std::string want;
  for (int i = 0; i < 200; ++i) want += "line\n";
  EXPECT_EQ(shown, want + "… truncated");

  std::string arr = "[";
  for (int i = 0; i < 300; ++i) arr += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  arr += "]";
  const std::string list = formatPluginData(arr);
  EXPECT_TRUE(list.starts_with("- 0\n- 1\n"));
  // List entries count as lines too, so the last one shown is 199.
  EXPECT_TRUE(list.ends_with("\n- 199\n… truncated")) << list.substr(list.size() - 40);

  // A cut inside a multi-byte character drops the whole character.
  const std::string wide = formatPluginData(std::string(16383, 'a') + "é tail");
  // The two-byte letter starts at byte 16383 and would end past the cap of 16384, so it is left
  // out whole.
  EXPECT_EQ(wide, std::string(16383, 'a') + "\n… truncated");

  // Very deep nesting neither crashes nor shows more than the caps.
  const std::string deep = formatPluginData(std::string(100000, '[') + std::string(100000, ']'));
  EXPECT_TRUE(deep.starts_with("-\n  -\n    -\n"));
  EXPECT_TRUE(deep.ends_with("\n… truncated"));
  // The allowance of 20 covers the marker, which takes 14 bytes with its newline.
  EXPECT_LE(deep.size(), 16384u + 20);
}

TEST(HumanPluginLabel, Words) {
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"needs_reply", "Needs Reply"}, {"spam-score", "Spam Score"}, {"dkimPass", "DkimPass"},
      {"__a  b_", "A B"},             {"été", "Été"},              {"", ""},
  };
  // Underscores, hyphens and blanks separate words, and empty words vanish. Only a word's first
  // letter is raised, so "dkimPass" keeps its inner capital.
  for (const auto& c : cases) EXPECT_EQ(humanPluginLabel(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace lp::ui
