/*
 * Walks text from byte 0, one cluster at a time, to turn byte offsets and cells into cluster
 * boundaries and back. The walk restarts on each call because a boundary depends on the clusters
 * before it. Nothing is kept between calls.
 */
#include "tui/style/graphemes.h"

#include "tui/style/text.h"

namespace tui {

size_t NextGraphemeBoundary(std::string_view text, size_t pos) {
  size_t at = 0;
  while (at < text.size()) {
    size_t len = detail::NextGrapheme(text.substr(at)).first;
    // A zero length still advances one byte, so the loop ends.
    at += len ? len : 1;
    if (at > pos) return at;
  }
  return text.size();
}

size_t PreviousGraphemeBoundary(std::string_view text, size_t pos) {
  size_t at = 0, prev = 0;
  while (at < text.size() && at < pos) {
    prev = at;
    size_t len = detail::NextGrapheme(text.substr(at)).first;
    at += len ? len : 1;
  }
  return prev;
}

size_t ByteAtCell(std::string_view text, int cell) {
  if (cell < 0) return 0;
  size_t at = 0;
  int col = 0;
  while (at < text.size()) {
    auto [len, w] = detail::NextGrapheme(text.substr(at));
    // A zero-width cluster covers no cell, so it is passed over here.
    if (cell < col + w) return at;
    col += w;
    at += len ? len : 1;
  }
  return text.size();
}

int CellAtByte(std::string_view text, size_t pos) {
  size_t at = 0;
  int col = 0;
  while (at < text.size()) {
    auto [len, w] = detail::NextGrapheme(text.substr(at));
    size_t step = len ? len : 1;
    if (pos < at + step) return col;
    col += w;
    at += step;
  }
  return col;
}

}  // namespace tui
