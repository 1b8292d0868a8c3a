// Feeds arbitrary bytes to the input parser, whole and in pieces, and checks
// that both give the same events and that nothing stays pending after a flush.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "tui/runtime/input_parser.h"

namespace {

std::vector<std::string> Names(const std::vector<tui::InputEvent>& evs) {
  std::vector<std::string> out;
  for (const auto& ev : evs) {
    if (auto* k = std::get_if<tui::KeyMsg>(&ev)) {
      out.push_back(k->String());
      // A key built from its name has the same name (pastes and alt+runes aside).
      if (!k->Paste && k->Type != tui::KeyType::kRunes && tui::KeyFromName(k->String()).String() != k->String())
        std::abort();
    } else {
      const auto& m = std::get<tui::MouseMsg>(ev);
      out.push_back(m.String() + std::to_string(m.X) + "," + std::to_string(m.Y));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses where the input is cut in two.
  size_t cut = data[0] % size;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  cut = std::min(cut, bytes.size());

  tui::InputParser whole;
  std::vector<tui::InputEvent> a;
  whole.Feed(bytes, a);
  tui::InputParser pieces;
  std::vector<tui::InputEvent> b;
  pieces.Feed(bytes.substr(0, cut), b);
  pieces.Feed(bytes.substr(cut), b);
  bool pasting = whole.InPaste();
  whole.Flush(a);
  pieces.Flush(b);
  if (Names(a) != Names(b)) std::abort();
  if (!pasting && whole.Pending()) std::abort();
  return 0;
}
