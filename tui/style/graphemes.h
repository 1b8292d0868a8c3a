// Grapheme clusters of plain text (no escape sequences), for editors and
// inputs: cursor moves and deletions by what the reader sees as one
// character, and the mapping between terminal cells and bytes that mouse
// clicks need. Widths follow the policy of tui/style/text.h.
#pragma once

#include <cstddef>
#include <string_view>

namespace tui {

// The byte offset of the next cluster boundary after `pos` (text.size()
// at or past the end). `pos` inside a cluster moves to that cluster's end.
size_t NextGraphemeBoundary(std::string_view text, size_t pos);
// The byte offset of the cluster boundary before `pos` (0 at the start).
size_t PreviousGraphemeBoundary(std::string_view text, size_t pos);

// The byte offset of the cluster whose cells cover `cell` (counted from 0
// at the text's start): a cell < 0 gives 0, the right half of a wide
// character gives that character, and a cell at or past the text's width
// gives text.size().
size_t ByteAtCell(std::string_view text, int cell);
// The cell where the cluster holding byte `pos` starts (the width of the
// text for pos >= text.size()).
int CellAtByte(std::string_view text, size_t pos);

}  // namespace tui
