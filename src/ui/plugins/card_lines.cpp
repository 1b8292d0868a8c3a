/*
 * Supplies result cards with content and with lines. annotationFacts turns stored key and value
 * pairs into labelled facts, passing each value through friendlyValue and, for ordinary words,
 * titleWord. CardLineBuilder then sets such facts in two columns. Labels and values are cleaned
 * while they are drawn, so facts may hold plugin text as it arrived.
 */
#include "ui/plugins/card_lines.h"

#include <algorithm>
#include <map>

#include <utf8proc.h>

#include "base/utf8.h"
#include "tui/style/text.h"
#include "ui/panels/text.h"
#include "ui/plugins/sanitize.h"

namespace lp::ui {

namespace {

struct CardKey {
  std::string_view key, label;
};
// The order of the rows is the order on the card. finishMessageCard finds facts by the labels
// "Type", "Priority" and "Unsubscribe", so renaming one of these here stops the card from getting
// its combined title or its unsubscribe text.
constexpr CardKey kCardKeys[] = {
    {"category", "Type"},
    {"sender_value", "Priority"},
    {"needs_reply", "Needs reply"},
    {"urgency", "Urgency"},
    {"importance", "Importance"},
    {"newsletter", "Newsletter"},
    {"automated_sender", "Sender"},
    {"unsubscribe_available", "Unsubscribe"},
    {"unsubscribe_method", "Unsubscribe via"},
    {"unsubscribe_one_click", "One-click unsubscribe"},
};

std::vector<std::string> wrapLines(std::string_view text, int width) {
  const std::string wrapped = tui::Wrap(text, std::max(width, 1));
  std::vector<std::string> out;
  for (auto l : tui::SplitLines(wrapped)) out.emplace_back(l);
  return out;
}

}  // namespace

tui::Style CardLineBuilder::cardStyle(std::string_view fg) const {
  if (chrome.plainUI) return tui::Style();
  return tui::Style().Background(chrome.baseBg).Foreground(fg);
}

std::vector<std::string> CardLineBuilder::cardWrap(std::string_view text, std::string_view prefix,
                                                   const tui::Style& style) const {
  std::vector<std::string> out;
  const std::string p(prefix);
  for (const std::string& l : wrapLines(text, width - tui::Width(prefix))) out.push_back(style.Render(p + l));
  return out;
}

// The method is const yet appends to lines, which is a reference to the caller's vector. A first
// pass finds the widest label so that the values of one block start in the same column.
void CardLineBuilder::cardFacts(const std::vector<plugin::Fact>& facts) const {
  const tui::Style body = cardStyle(chrome.text), label = cardStyle(chrome.muted);
  int labelW = 0;
  for (const auto& f : facts) labelW = std::max(labelW, tui::Width(sanitizePluginLine(f.Label)));
  // The label column takes at most half the card. At width 40 a 25-cell label gives min(20, 27) =
  // 20: the label is cut to 18 cells, two blanks follow and the value gets the other 20.
  const int col = std::min(width / 2, labelW + 2);
  const std::string indent(static_cast<size_t>(col), ' ');
  for (const auto& f : facts) {
    const std::string head = padRight(truncate(sanitizePluginLine(f.Label), col - 2), col);
    const auto values = wrapLines(sanitizePluginLine(f.Value), width - col);
    for (size_t i = 0; i < values.size(); ++i) {
      // Only the first line of a value carries the label. An empty value still gets its label row.
      lines.push_back(label.Render(i == 0 ? head : indent) + (values[i].empty() ? "" : body.Render(values[i])));
    }
  }
}

std::pair<std::vector<plugin::Fact>, double> annotationFacts(const std::vector<plugin::Annotation>& anns) {
  std::map<std::string, std::string> byKey;
  double best = 0;
  for (const auto& a : anns) {
    // A later annotation with the same key replaces the earlier value, but the confidence of both
    // counts towards best.
    byKey[a.Key] = a.Value;
    if (a.Confidence) best = std::max(best, *a.Confidence);
  }
  std::vector<plugin::Fact> facts;
  for (const auto& k : kCardKeys) {
    if (auto it = byKey.find(std::string(k.key)); it != byKey.end()) {
      facts.push_back({std::string(k.label), friendlyValue(k.key, it->second)});
    }
  }
  // The map is sorted, so keys outside the table come out in byte order whatever order the plugin
  // sent.
  for (const auto& [key, value] : byKey) {
    const bool known = std::any_of(std::begin(kCardKeys), std::end(kCardKeys), [&](const CardKey& k) { return k.key == key; });
    if (!known) facts.push_back({humanPluginLabel(sanitizePluginLine(key)), friendlyValue(key, value)});
  }
  return {facts, best};
}

std::string friendlyValue(std::string_view key, std::string_view value) {
  const std::string v = ToLowerUnicode(TrimSpace(value));
  // Rules for single keys come before the general yes and no, or an available unsubscribe would
  // read "Yes". An automated_sender of "false" matches none of them and ends as "No".
  if (key == "unsubscribe_method") {
    if (v == "http") return "Web link";
    if (v == "https") return "Secure web link";
    if (v == "mailto") return "Email";
  }
  if (key == "unsubscribe_available") return v == "true" ? "Available" : "Not found";
  if (key == "automated_sender" && v == "true") return "Automated";
  if (v == "no" || v == "false") return "No";
  if (v == "yes" || v == "true") return "Yes";
  // Uses the value as given, not the lowered copy, so "VIP" keeps its capitals while "high"
  // becomes "High".
  return titleWord(sanitizePluginLine(value));
}

std::string titleWord(std::string_view s) {
  if (s.empty() || ToLowerUnicode(s) != s) return std::string(s);
  auto [cp, n] = DecodeRune(s);
  std::string out;
  AppendRune(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp))));
  // Skips at least one byte, so a first character that decodes with length 0 is not repeated in
  // the rest.
  std::string rest(s.substr(n ? n : 1));
  std::replace(rest.begin(), rest.end(), '_', ' ');
  return out + rest;
}

std::string displayOnlyData(std::string_view data) {
  PluginValue v;
  // Data that cannot be decoded gives "", which lets messageCard go on to its "No changes" card.
  if (!decodePluginValue(data, v) || v.kind != PluginValue::Kind::Object) return "";
  std::erase_if(v.members, [](const auto& m) { return m.first == "annotations" || m.first == "presentation"; });
  if (v.members.empty()) return "";
  return formatPluginValue(v);
}

}  // namespace lp::ui
