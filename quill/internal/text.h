// Code-point helpers shared by the editor's parts.
#pragma once

#include <string>
#include <string_view>

namespace quill {

std::u32string toRunes(std::string_view s);
std::string toUTF8(std::u32string_view r);
// Characters dropped from incoming text besides the C0 controls and DEL:
// the C1 controls and the bidirectional and invisible format controls.
bool isDroppedControl(char32_t c);

}  // namespace quill

#include <cstdint>
#include <utility>
#include <vector>

namespace quill {

struct VisualLine;
enum WrapMode : int;

// Appends the rows of the logical line [start, end) of t wrapped to w cells.
void appendWrapped(std::vector<VisualLine>& rows, const std::u32string& t, int64_t start, int64_t end, int64_t w,
                   WrapMode mode);

// Lines are the runs between line feeds.
int64_t lineStartOf(const std::u32string& t, int64_t i);
int64_t lineEndOf(const std::u32string& t, int64_t i);
// From the start of the line of the smaller position to the end of the line
// of the larger one, with its line feed when there is one.
std::pair<int64_t, int64_t> lineRangeSpanning(const std::u32string& t, int64_t a, int64_t b);

}  // namespace quill
