/*
 * Turns short strings into editor input and turns the editor's state back into strings, so a test
 * can be written as text before, keys, text after. Keys feeds each key to Update and collects the
 * commands without running them; Run executes them and returns their messages to the editor, so
 * clipboard work takes both calls in that order. WithText and State use the same bar notation and
 * count code points, as the cursor does.
 */
#include "quill_support.h"

#include "tui/style/text.h"

namespace quill::test {

std::vector<tui::Cmd> Keys(Model& m, std::string_view keys) {
  std::vector<tui::Cmd> cmds;
  size_t i = 0;
  while (i < keys.size()) {
    tui::KeyMsg k;
    // A "<" with no ">" after it, or directly followed by one, is typed as itself. The first ">"
    // ends the name, so the text of a paste cannot contain one.
    if (keys[i] == '<' && keys.find('>', i) != std::string_view::npos && keys.find('>', i) > i + 1) {
      size_t end = keys.find('>', i);
      std::string name(keys.substr(i + 1, end - i - 1));
      if (name.starts_with("paste:")) {
        k = tui::RunesKey(name.substr(6));
        k.Paste = true;
      } else {
        k = name == "space" ? tui::KeyFromName(" ") : name == "lt" ? tui::RunesKey("<") : tui::KeyFromName(name);
      }
      i = end + 1;
    } else {
      size_t n = 1;
      unsigned char b = static_cast<unsigned char>(keys[i]);
      // The lead byte tells how many bytes the character has, so "日" is sent as one key of three
      // bytes.
      if (b >= 0xC0) n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      k = tui::KeyFromName(keys.substr(i, n));
      i += n;
    }
    if (auto c = m.Update(k)) cmds.push_back(c);
  }
  return cmds;
}

std::vector<tui::Msg> Run(Model& m, const std::vector<tui::Cmd>& cmds) {
  std::vector<tui::Msg> out;
  for (const auto& c : cmds) {
    tui::Msg msg = c();
    if (msg.empty()) continue;
    out.push_back(msg);
    m.Update(msg);
  }
  return out;
}

Model WithText(std::string_view state, int64_t width, int64_t height) {
  Model m;
  m.SetSize(width, height);
  std::string s(state);
  size_t bar = s.find('|');
  if (bar != std::string::npos) s.erase(bar, 1);
  m.SetValue(s);
  if (bar != std::string::npos) {
    Keys(m, "<ctrl+home>");
    // Count code points up to the bar.
    size_t cps = 0;
    // Bytes that continue a character are skipped, so a bar after "é" counts one move, not two.
    for (size_t i = 0; i < bar; ++i) cps += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
    for (size_t i = 0; i < cps; ++i) Keys(m, "<right>");
  }
  return m;
}

std::string State(const Model& m) {
  std::u32string r;
  std::string v = m.Value();
  std::string out;
  int64_t cp = 0;
  // The loop runs one step past the last byte so that the bar can also stand at the end.
  for (size_t i = 0; i <= v.size(); ++i) {
    bool start = i == v.size() || (static_cast<unsigned char>(v[i]) & 0xC0) != 0x80;
    if (start) {
      if (cp == m.CursorIndex()) out.push_back('|');
      ++cp;
    }
    if (i < v.size()) out.push_back(v[i]);
  }
  return out;
}

std::string Plain(const Model& m, const Options& o) { return tui::Strip(m.View(o)); }

lp::Result<std::string> MemClipboard::Read() {
  // Failed reads are counted too.
  ++reads;
  if (failRead) return std::unexpected(lp::Error("clipboard: no access"));
  return text;
}

lp::Result<void> MemClipboard::Write(const std::string& t) {
  ++writes;
  text = t;
  return {};
}

}  // namespace quill::test
