/*
 * Turns text and JSON that come from plugins into lines for the screen. A JSON answer goes through
 * decodePluginValue, where ValueBuilder grows a PluginValue tree from parser events;
 * appendPluginValue lays the tree out as lines, and formatPluginValue joins, sanitises and caps
 * them. Data that does not parse skips the tree and is sanitised and capped as plain text. Error
 * texts take a separate path: the plugins directory is shortened first, then the text is sanitised
 * and, for the multi-line form, split. The layout and the cap share one line limit and must agree
 * on it.
 */
#include "ui/plugins/sanitize.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>
#include <utf8proc.h>

#include "base/utf8.h"
#include "plugin/safe_text.h"

namespace lp::ui {

PluginValue::PluginValue() = default;
PluginValue::PluginValue(const PluginValue&) = default;
PluginValue::PluginValue(PluginValue&&) noexcept = default;
PluginValue& PluginValue::operator=(const PluginValue&) = default;
PluginValue& PluginValue::operator=(PluginValue&&) noexcept = default;
PluginValue::~PluginValue() = default;


namespace {

constexpr size_t kDataMaxBytes = 16384;
constexpr size_t kDataMaxLines = 200;

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again without end. An empty search text would match at every position, hence the
// early return.
void replaceEvery(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// Keeps empty pieces: "a, , b" split on ", " gives "a", "" and "b", and an empty input gives one
// empty piece. The separator must not be empty, or the loop would never advance.
std::vector<std::string> splitOn(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  for (;;) {
    const size_t at = s.find(sep);
    out.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + sep.size());
  }
}

// Builds a PluginValue tree from the parser's events; numbers keep the
// text they were written with.
class ValueBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  // The builder writes into the caller's value through a reference, so root must outlive it.
  explicit ValueBuilder(PluginValue& root) : root_(root) {}

  bool null() override { return put(PluginValue{}); }
  bool boolean(bool v) override {
    PluginValue x;
    x.kind = PluginValue::Kind::Bool;
    x.boolean = v;
    return put(std::move(x));
  }
  bool number_integer(number_integer_t v) override { return number(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(std::to_string(v)); }
  // The literal is used instead of the parsed double, so 1.50 stays "1.50". Integers too large for
  // 64 bits also arrive here and keep their digits.
  bool number_float(number_float_t, const string_t& literal) override { return number(literal); }
  bool string(string_t& v) override {
    PluginValue x;
    x.kind = PluginValue::Kind::String;
    x.text = std::move(v);
    return put(std::move(x));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (skipping()) return true;
    // The key is saved with the container because the keys inside it will overwrite pendingKey_.
    open_.push_back({container(PluginValue::Kind::Object), pendingKey_, {}});
    return true;
  }
  bool key(string_t& k) override {
    // Tests skip_ directly, since skipping() would count another level that no end event takes
    // off.
    if (skip_ > 0) return true;
    pendingKey_ = std::move(k);
    return true;
  }
  bool end_object() override {
    if (skip_ > 0) return --skip_, true;
    Open o = std::move(open_.back());
    open_.pop_back();
    for (auto& [k, v] : o.members) o.value.members.emplace_back(k, std::move(v));
    // Restoring the saved key before put files the finished object under its own name. For
    // {"b":1,"a":{"c":2}}, pendingKey_ is "c" when the inner object ends and must become "a"
    // again. The map then hands the outer members over as a, b.
    pendingKey_ = std::move(o.key);
    return put(std::move(o.value));
  }
  bool start_array(std::size_t) override {
    if (skipping()) return true;
    open_.push_back({container(PluginValue::Kind::Array), pendingKey_, {}});
    return true;
  }
  bool end_array() override {
    // Takes off the level its start event added. A skipped container never reaches put, so its
    // parent gets no entry for it.
    if (skip_ > 0) return --skip_, true;
    Open o = std::move(open_.back());
    open_.pop_back();
    pendingKey_ = std::move(o.key);
    return put(std::move(o.value));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Open {
    PluginValue value;
    std::string key;  // the key this container is the value of
    std::map<std::string, PluginValue> members;  // sorted by bytes; a later duplicate wins
  };

  static PluginValue container(PluginValue::Kind k) {
    PluginValue v;
    v.kind = k;
    return v;
  }
  bool number(std::string literal) {
    PluginValue x;
    x.kind = PluginValue::Kind::Number;
    x.text = std::move(literal);
    return put(std::move(x));
  }
  // Containers nested deeper than kMaxDepth are parsed but not kept: their
  // lines would lie beyond the line cap, and a tree that deep would blow
  // the stack when laid out or destroyed.
  bool skipping() {
    // Only the start events call this, because a true answer also counts one level that the
    // matching end event must remove. With 208 containers open, the 209th is skipped, and so is
    // everything inside it.
    if (skip_ > 0 || open_.size() >= kMaxDepth) {
      ++skip_;
      return true;
    }
    return false;
  }
  bool put(PluginValue v) {
    if (skip_ > 0) return true;
    if (open_.empty()) {
      // Reached for a lone scalar or when the outermost container closes, so the root is set once,
      // with a complete value.
      root_ = std::move(v);
      return true;
    }
    Open& top = open_.back();
    if (top.value.kind == PluginValue::Kind::Array) {
      top.value.elements.push_back(std::move(v));
    } else {
      top.members[pendingKey_] = std::move(v);
    }
    return true;
  }

  // Each container below the root puts a line before its contents, so whatever lies inside the
  // 208th follows at least 207 lines, past the 200 that are shown.
  static constexpr size_t kMaxDepth = kDataMaxLines + 8;

  PluginValue& root_;
  std::vector<Open> open_;
  size_t skip_ = 0;
  std::string pendingKey_;
};

// At most 16384 bytes (no character cut) and 200 lines, then a mark.
std::string capPluginText(std::string text) {
  bool truncated = false;
  // The byte cut comes first, which bounds the line scan below. The mark is added after both cuts,
  // so a cut text can run slightly over the limits.
  if (text.size() > kDataMaxBytes) {
    text = std::string(TruncateBytes(text, kDataMaxBytes));
    truncated = true;
  }
  size_t newlines = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && ++newlines == kDataMaxLines) {
      text.resize(i);
      truncated = true;
      break;
    }
  }
  if (truncated) text += "\n… truncated";
  return text;
}

}  // namespace

std::string sanitizePluginText(std::string_view s) { return plugin::SafeText(s); }

std::string sanitizePluginLine(std::string_view s) { return plugin::SafeLine(s); }

std::string shortenPluginsDir(std::string_view text, std::string_view pluginsDir) {
  std::string out(text);
  if (pluginsDir.empty()) return out;
  replaceEvery(out, std::string(pluginsDir) + "/", "plugins/");
  replaceEvery(out, pluginsDir, "plugins");
  return out;
}

std::string displayPluginError(std::string_view pluginsDir, std::string_view errText) {
  // The directory is shortened before sanitising, because sanitising may change characters in the
  // path and it would then no longer match.
  return sanitizePluginLine(shortenPluginsDir(errText, pluginsDir));
}

std::string displayPluginError(std::string_view pluginsDir, const Error& err) {
  return displayPluginError(pluginsDir, err.text());
}

std::vector<std::string> displayPluginErrorLines(std::string_view pluginsDir, std::string_view errText) {
  static constexpr std::string_view kUnknown = "unknown keys: ";
  std::vector<std::string> out;
  // Sanitising the whole text before the split turns other hard breaks into "\n", so they separate
  // lines here too.
  const std::string text = sanitizePluginText(shortenPluginsDir(errText, pluginsDir));
  for (const std::string& raw : splitOn(text, "\n")) {
    std::string line = plugin::CollapseWhiteSpace(raw);
    if (line.empty()) continue;
    const size_t at = line.find(kUnknown);
    if (at == std::string::npos) {
      out.push_back(std::move(line));
      continue;
    }
    // "x: unknown keys: foo, bar" becomes "x: unknown keys:", "  • foo", "  • bar" and the advice
    // line. Everything after the marker up to the end of the line is taken as the key list.
    out.push_back(line.substr(0, at) + "unknown keys:");
    for (const std::string& k : splitOn(std::string_view(line).substr(at + kUnknown.size()), ", ")) {
      if (!k.empty()) out.push_back("  • " + k);
    }
    out.push_back("this LarkPost may be older than the plugin; update LarkPost or the plugin");
  }
  return out;
}

std::vector<std::string> displayPluginErrorLines(std::string_view pluginsDir, const Error& err) {
  return displayPluginErrorLines(pluginsDir, err.text());
}

bool decodePluginValue(std::string_view data, PluginValue& out) {
  // The builder assigns the root only once it is complete, so a parse that fails midway leaves out
  // as the Null value set here.
  out = PluginValue{};
  ValueBuilder builder(out);
  try {
    return nlohmann::json::sax_parse(data.begin(), data.end(), &builder, nlohmann::json::input_format_t::json,
                                     /*strict=*/false);
  } catch (const std::exception&) {
    return false;
  }
}

bool isPluginComposite(const PluginValue& v) {
  return v.kind == PluginValue::Kind::Object || v.kind == PluginValue::Kind::Array;
}

std::string pluginScalar(const PluginValue& v) {
  switch (v.kind) {
    case PluginValue::Kind::Null: return "none";
    case PluginValue::Kind::Bool: return v.boolean ? "yes" : "no";
    case PluginValue::Kind::Number:
    case PluginValue::Kind::String: return v.text;
    // Arrays and objects have no scalar form; appendPluginValue tests for them before it calls
    // this.
    default: return "";
  }
}

std::string humanPluginLabel(std::string_view key) {
  std::string spaced(key);
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  std::replace(spaced.begin(), spaced.end(), '-', ' ');
  const std::string words = plugin::CollapseWhiteSpace(spaced);
  std::string out;
  bool wordStart = true;
  for (std::string_view s = words; !s.empty();) {
    auto [cp, n] = DecodeRune(s);
    // A decoded length of zero still consumes one byte, so the loop always ends.
    const std::string_view piece = s.substr(0, n ? n : 1);
    s.remove_prefix(piece.size());
    // An invalid single byte is copied as it stands, since re-encoding it would write other bytes.
    // Only the first character of a word changes: "spam-SCORE" becomes "Spam SCORE".
    if (wordStart && !(cp == kInvalidRune && piece.size() == 1)) {
      AppendRune(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp))));
    } else {
      out += piece;
    }
    wordStart = cp == ' ';
  }
  return out;
}

void appendPluginValue(std::vector<std::string>& lines, const PluginValue& v, int depth, std::string_view key) {
  const std::string indent(static_cast<size_t>(std::max(depth, 0)) * 2, ' ');
  switch (v.kind) {
    case PluginValue::Kind::Object: {
      // A labelled container moves its children one level in; one without a label leaves them at
      // depth. {"a":{"b":[1,{"c":true}]}} gives "A:", "  B:", "    - 1", "    -" and "      C:
      // yes".
      int inner = depth;
      if (!key.empty()) {
        lines.push_back(indent + humanPluginLabel(key) + ":");
        if (v.members.empty()) {
          lines.back() += " None";
          return;
        }
        ++inner;
      } else if (v.members.empty()) {
        lines.push_back(indent + "None");
        return;
      }
      for (const auto& [k, member] : v.members) {
        // Stopping only above 200 lets a 201st line in, which capPluginText needs to see that
        // something was cut. Stopping at exactly 200 would end the text without the mark.
        if (lines.size() > kDataMaxLines) return;
        appendPluginValue(lines, member, inner, k);
      }
      return;
    }
    case PluginValue::Kind::Array: {
      int inner = depth;
      if (!key.empty()) {
        lines.push_back(indent + humanPluginLabel(key) + ":");
        ++inner;
      }
      const std::string in(static_cast<size_t>(inner) * 2, ' ');
      if (v.elements.empty()) {
        // An empty array puts "None" on a line of its own under the label, while an empty labelled
        // object puts it on the label's line.
        lines.push_back(in + "None");
        return;
      }
      for (const PluginValue& e : v.elements) {
        if (lines.size() > kDataMaxLines) return;
        if (isPluginComposite(e)) {
          lines.push_back(in + "-");
          appendPluginValue(lines, e, inner + 1, "");
        } else {
          lines.push_back(in + "- " + pluginScalar(e));
        }
      }
      return;
    }
    default:
      if (key.empty()) {
        lines.push_back(indent + pluginScalar(v));
      } else {
        lines.push_back(indent + humanPluginLabel(key) + ": " + pluginScalar(v));
      }
  }
}

std::string formatPluginData(std::string_view data) {
  const std::string trimmed = TrimSpace(data);
  // A null answer shows nothing; without this test it would be decoded and read "none".
  if (trimmed.empty() || trimmed == "null") return "";
  PluginValue v;
  if (!decodePluginValue(data, v)) return capPluginText(sanitizePluginText(data));
  return formatPluginValue(v);
}

std::string formatPluginValue(const PluginValue& v) {
  std::vector<std::string> lines;
  appendPluginValue(lines, v, 0, "");
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) text += '\n';
    text += lines[i];
  }
  // Strings may hold line breaks of their own, so the lines can only be counted on the joined
  // text, after sanitising has settled which breaks remain.
  return capPluginText(sanitizePluginText(text));
}

}  // namespace lp::ui
