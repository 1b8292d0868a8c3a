// What every headless command shares: colours, terminal-safe text, the
// JSON envelope and the result writers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace lp::cli {

struct Rgb {
  int R, G, B;
};
inline constexpr Rgb kBrand{124, 58, 237};   // product name, ids, keys
inline constexpr Rgb kState{6, 182, 212};    // state words, right-hand column
inline constexpr Rgb kAlert{239, 68, 68};    // "error: "

// Exit statuses.
inline constexpr int kExitOK = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitDenied = 3;

// The text wrapped in a 24-bit colour when the writer is a terminal,
// NO_COLOR is empty and TERM is not "dumb"; otherwise unchanged.
std::string paint(std::FILE* w, std::string_view text, Rgb c);
// Drops every character that could drive a terminal (controls but LF and
// tab, DEL, C1); invalid UTF-8 becomes U+FFFD.
std::string safeTerminal(std::string_view text);
// Terminal-safe, every run of white space one blank, trimmed.
std::string oneLine(std::string_view text);
// True when a word is exactly "--help" or "-h".
bool hasHelpFlag(const std::vector<std::string>& words);
// True when a word is exactly "--json" or "--json=true".
bool jsonPrescan(const std::vector<std::string>& words);

// Writes all of text and flushes; false on a write failure.
bool WriteAll(std::FILE* w, std::string_view text);

// The compact JSON text as the envelope writes it: sorted keys, <, >, &,
// U+2028 and U+2029 escaped, every control character escaped (DEL and
// U+0080..U+009F too), invalid UTF-8 replaced.
std::string EncodeJSON(const nlohmann::json& v);
// The envelope: {"ok":…,"schema_version":1,"data"|"error":…}.
std::string EnvelopeOK(const nlohmann::json& data);
// A failure envelope; a non-null `data` (what was recorded before the
// failure) is kept beside the error.
std::string EnvelopeError(std::string_view code, std::string_view message);
std::string EnvelopeError(std::string_view code, std::string_view message, const nlohmann::json& data);

// The result writer of the mail commands (send, draft, outbox actions,
// templates list). `data` is an object or null.
int mailResult(std::FILE* out, std::FILE* err, bool json, const nlohmann::json& data, int status,
               std::string_view code, std::string_view message);
// The result writers of the reads.
int readSuccess(std::FILE* out, bool json, const nlohmann::json& data);
int readFailure(std::FILE* out, std::FILE* err, bool json, std::string_view code,
                std::string_view message, int status);

// Plain text of a JSON scalar as the plain renderers print it.
std::string defaultText(const nlohmann::json& v);

}  // namespace lp::cli
