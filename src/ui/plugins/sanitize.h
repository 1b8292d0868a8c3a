// Text that plugins, their manifests, their errors and other outside tools
// hand to the screens is untrusted: these helpers make it safe to draw, and
// give plugin errors and a plugin's JSON answer their reading form.
// All functions are pure and safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lp::ui {

// Safe text that may keep line breaks: hard breaks (VT, FF, NEL, U+2028,
// U+2029) become "\n", invalid bytes and U+FFFD become "?", a tab becomes
// a blank, and every other control or format character (Cc, Cf) is dropped.
std::string sanitizePluginText(std::string_view s);

// Safe text as one line: sanitizePluginText, then every run of white space
// (line breaks included) becomes one blank; no blank at either end.
std::string sanitizePluginLine(std::string_view s);

// The error text with the user's plugins directory shown as "plugins"
// (a path inside it as "plugins/..."); unchanged when pluginsDir is empty.
std::string shortenPluginsDir(std::string_view text, std::string_view pluginsDir);

// A plugin error as one safe line.
std::string displayPluginError(std::string_view pluginsDir, std::string_view errText);
std::string displayPluginError(std::string_view pluginsDir, const Error& err);

// A plugin error as safe lines, blank ones dropped; a list of unknown keys
// is shown one key per line followed by update advice.
std::vector<std::string> displayPluginErrorLines(std::string_view pluginsDir, std::string_view errText);
std::vector<std::string> displayPluginErrorLines(std::string_view pluginsDir, const Error& err);

// The reading form of a plugin's JSON answer: one line per value, readable
// key names, nesting by indentation, members sorted by key; numbers as
// written. Non-JSON data is shown as it is. Sanitised and capped at 16384
// bytes and 200 lines ("… truncated" follows a cut). "" for empty or null.
std::string formatPluginData(std::string_view data);

// A decoded JSON value that keeps numbers as their literal text.
struct PluginValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // a number's literal, a string's contents
  std::vector<PluginValue> elements;                          // Array
  std::vector<std::pair<std::string, PluginValue>> members;  // Object, keys ascending and unique

  // Defined where the type is complete: a pair holding the type itself
  // cannot be destroyed or copied from inside its own definition.
  PluginValue();
  PluginValue(const PluginValue&);
  PluginValue(PluginValue&&) noexcept;
  PluginValue& operator=(const PluginValue&);
  PluginValue& operator=(PluginValue&&) noexcept;
  ~PluginValue();
};

// Decodes the first JSON value of data (what follows it is not read).
// False when data does not start with a valid JSON value. Containers
// nested more than about 200 levels deep are read but left empty.
bool decodePluginValue(std::string_view data, PluginValue& out);

// The reading form of a decoded value, sanitised and capped as
// formatPluginData caps it.
std::string formatPluginValue(const PluginValue& v);

bool isPluginComposite(const PluginValue& v);
// Appends the lines of v at the given depth (two blanks per level), with
// its key's label when key is not empty. Stops adding once the list holds
// more than 200 lines: formatPluginData shows no more than that.
void appendPluginValue(std::vector<std::string>& lines, const PluginValue& v, int depth, std::string_view key);
// null "none", true "yes", false "no", a string itself, a number as written.
std::string pluginScalar(const PluginValue& v);
// "needs_reply" → "Needs Reply", "spam-score" → "Spam Score".
std::string humanPluginLabel(std::string_view key);

}  // namespace lp::ui
