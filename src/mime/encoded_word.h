// RFC 2047 encoded words in header texts: reading one word and writing a
// text as words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lp::mime {

// Decodes one encoded word ("=?charset?B|Q?text?=") into UTF-8; false when
// the text is not one, its Base64 is invalid or its charset is unknown.
bool DecodeEncodedWord(std::string_view word, std::string& out);
// Decodes the encoded words of a header text (a subject, a display name);
// white space between two decoded words is dropped and a word that does not
// decode is kept as written.
std::string DecodeHeaderText(std::string_view text);

// The text as encoded words in UTF-8, each at most 75 characters (the
// first at most firstMax, for the room a field's name leaves on its line),
// never splitting a character; Q encoding, or B with b_encoding.
inline constexpr size_t kMaxEncodedWord = 75;
std::vector<std::string> EncodeWords(std::string_view text, bool b_encoding, size_t firstMax = kMaxEncodedWord);

}  // namespace lp::mime
