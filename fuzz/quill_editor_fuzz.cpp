// Drives the editor with an arbitrary sequence of keys, pastes, mouse
// operations, resizes and searches, and checks what every operation
// promises: the cursor and anchor stay in the text, the history stays within
// its 256 steps, no control character gets into the text, and every drawn
// row fits the width (the find bar's rows exactly).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "quill/quill.h"
#include "tui/runtime/key.h"
#include "tui/style/text.h"

// Reads the input as a small program for one editor: a byte picks an operation by range, and the
// bytes after it supply the arguments. Text, selection, clipboard, search and size carry over from
// step to step, so later operations meet states that earlier ones built. After each step the same
// checks run on the text, positions, history and drawn rows, and the first broken promise aborts.
#define CHECK(cond) \
  do {              \
    if (!(cond)) std::abort(); \
  } while (0)

namespace {

// Operation bytes below 200 index this table modulo its 83 entries, so byte 83 is "a" again.
// Adding, removing or reordering entries changes what saved inputs do, and an entry past index 199
// would never be reached.
const char* const kKeys[] = {
    "a", "b", " ", "é", "日", "_", ".", "0", "1", "3", "enter", "backspace", "delete", "tab", "esc",
    "left", "right", "up", "down", "home", "end", "pgup", "pgdown", "ctrl+left", "ctrl+right", "ctrl+home",
    "ctrl+end", "shift+left", "shift+right", "shift+up", "shift+down", "shift+home", "shift+end",
    "ctrl+shift+left", "ctrl+shift+end", "ctrl+a", "ctrl+c", "ctrl+x", "ctrl+v", "ctrl+z", "ctrl+y", "ctrl+f",
    "ctrl+r", "f3", "alt+c", "alt+r", "alt+enter", "shift+tab",
    // vim
    "i", "a", "I", "A", "o", "O", "x", "s", "D", "C", "p", "P", "u", "v", "V", "d", "c", "y", "g", "G", "h",
    "j", "k", "l", "w", "e", "$", "^", ":", "/", "?", "n", "N", "q", "!",
};
constexpr size_t kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);

// Keeps copied text in memory, so a cut or copy can feed a later paste; each input gets a new one.
class Clip : public quill::Clipboard {
 public:
  std::string text = "clip\n";
  lp::Result<std::string> Read() override { return text; }
  lp::Result<void> Write(const std::string& t) override {
    text = t;
    return {};
  }
};

// Line feed is the only control character let through; tab is refused. U+0080 to U+009F are two
// bytes in UTF-8, so c2 85 fails while c2 a0 passes.
bool CleanText(std::string_view v) {
  for (size_t i = 0; i < v.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(v[i]);
    if ((b < 0x20 && b != '\n') || b == 0x7f) return false;
    if (b == 0xc2 && i + 1 < v.size() && static_cast<unsigned char>(v[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(v[i + 1]) <= 0x9f) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  quill::Model m;
  m.SetClipboard(std::make_shared<Clip>());
  m.SetRegexSearchEnabled(true);
  m.SetSize(12, 6);
  size_t i = 0;
  // Gives 0 once the input runs out, so a truncated operation still runs.
  auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
  while (i < size) {
    uint8_t op = next();
    if (op < 200) {
      m.Update(tui::KeyFromName(kKeys[op % kKeyCount]));
    } else if (op < 210) {
      // A paste, a template or a new text of the next bytes.
      size_t n = next() % 24;
      // Both clamps keep the slice inside the input: with 5 bytes left and n = 20, it takes 5.
      std::string s(reinterpret_cast<const char*>(data) + std::min(i, size), std::min(n, size - std::min(i, size)));
      i += s.size();
      switch (op % 4) {
        case 0: m.Update(quill::PasteMsg{s, std::nullopt}); break;
        case 1: m.InsertString(s); break;
        // Bounds run from -5 to 34, so they can be negative, reversed or past the end.
        case 2: m.ReplaceRange(next() % 40 - 5, next() % 40 - 5, s); break;
        default: m.SetSearchQuery(s); break;
      }
    } else if (op < 220) {
      int r = next() % 10 - 2, c = next() % 20 - 2;
      switch (op % 4) {
        case 0: m.PlaceCursor(r, c); break;
        case 1: m.ExtendSelectionTo(r, c); break;
        case 2: m.SelectWordAt(r, c); break;
        default: m.ScrollRows(r * 3); break;
      }
    } else if (op < 230) {
      m.SetSize(next() % 30, next() % 8);
    } else if (op < 235) {
      m.SetWrapMode(op % 2);
    } else if (op < 240) {
      m.SetInputMode(op % 2);
    } else if (op < 245) {
      // 243 is odd and divisible by 3: a regex ReplaceAll with "$1x". 244 is a literal
      // ReplaceCurrent.
      m.SetReplacement(op % 2 ? "$1x" : "${0}$$");
      m.SetSearchRegex(op % 3 == 0);
      if (op % 2) m.ReplaceAll(); else m.ReplaceCurrent();
    } else if (op < 250) {
      m.SetSearchBarExternal(op % 2);
    } else {
      m.OpenReplace();
    }
    std::string v = m.Value();
    size_t cps = 0;
    // Counts code points by skipping UTF-8 continuation bytes; "é" adds one.
    for (char ch : v) cps += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    CHECK(m.CursorIndex() >= 0 && m.CursorIndex() <= static_cast<int64_t>(cps));
    CHECK(m.Anchor() >= -1 && m.Anchor() <= static_cast<int64_t>(cps));
    CHECK(m.UndoDepth() <= 256 && m.UndoDepth() + m.RedoDepth() <= 257);
    CHECK(CleanText(v));
    auto [w, h] = m.Size();
    quill::Options o;
    o.Cursor = "_";
    std::string view = m.View(o);
    CHECK(tui::Height(view) <= h);
    // Widths 0 and 1 still allow two columns, the room one wide character needs.
    for (auto row : tui::SplitLines(view)) CHECK(tui::Width(row) <= std::max<int64_t>(w, 2));
    for (const auto& row : m.SearchBarView(static_cast<int>(w))) CHECK(tui::Width(row) == std::max<int64_t>(w, 1));
  }
  return 0;
}
