/*
 * Turns the `presentation` member of a plugin's JSON data into a checked card. Work runs in two
 * passes: the decoders first copy the JSON into the structs, refusing unknown members and wrong
 * types, and only then are lengths, counts and allowed words checked on the filled struct. A JSON
 * null passes the first pass as a default value, so it is the second pass that refuses it where a
 * text is required. Nothing is shared between calls, and the first failure ends the parse.
 */
#include "plugin/presentation.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "base/gotext.h"
#include "base/utf8.h"
#include "plugin/json.h"
#include "plugin/manifest.h"

namespace lp::plugin {

namespace {

// Compared exactly, so "Info" is refused, although member names match in any ASCII case. The order
// here is also the order listed in the error message.
constexpr std::string_view kStatuses[] = {"info", "success", "warning", "danger", "neutral"};
constexpr std::string_view kConfidences[] = {"high", "medium", "low"};


Error UnknownField(const std::string& name) { return Error("json: unknown field " + Quote(name)); }

// The members of a strictly decoded object: each must fold-match one of
// `fields`.
Result<std::vector<json::Member>> StrictMembers(std::string_view raw, std::span<const std::string_view> fields,
                                                    std::string_view type) {
  if (json::KindOf(raw) != "object") {
    return Fail(fmt::format("json: cannot decode {} into a value of type {}", json::KindOf(raw), type));
  }
  LP_ASSIGN(auto ms, json::ObjectMembers(raw));
  for (const auto& m : ms) {
    // Case is folded here as in the decoders' own comparisons; if the two differed, an accepted
    // name could land in the wrong branch of their final else.
    bool known = std::any_of(fields.begin(), fields.end(), [&](auto f) { return EqualFoldASCII(m.Name, f); });
    if (!known) return Fail(UnknownField(m.Name));
  }
  return ms;
}

Status DecodeFact(std::string_view raw, Fact& f) {
  // A null leaves the fact with an empty label and value, which ParsePresentation later refuses as
  // missing.
  if (json::IsNull(raw)) return Ok();
  static constexpr std::string_view kFields[] = {"label", "value"};
  LP_ASSIGN(auto ms, StrictMembers(raw, kFields, "Fact"));
  for (const auto& m : ms) {
    if (EqualFoldASCII(m.Name, "label")) LP_TRY(json::DecodeString(m.Raw, "Fact.label", f.Label));
    else LP_TRY(json::DecodeString(m.Raw, "Fact.value", f.Value));
  }
  return Ok();
}

Status DecodePresentation(std::string_view raw, Presentation& p) {
  if (json::IsNull(raw)) return Ok();
  static constexpr std::string_view kFields[] = {"title", "summary", "status", "confidence", "facts", "reasons"};
  LP_ASSIGN(auto ms, StrictMembers(raw, kFields, "Presentation"));
  for (const auto& m : ms) {
    if (EqualFoldASCII(m.Name, "title")) LP_TRY(json::DecodeString(m.Raw, "Presentation.title", p.Title));
    else if (EqualFoldASCII(m.Name, "summary")) LP_TRY(json::DecodeString(m.Raw, "Presentation.summary", p.Summary));
    else if (EqualFoldASCII(m.Name, "status")) LP_TRY(json::DecodeString(m.Raw, "Presentation.status", p.Status));
    else if (EqualFoldASCII(m.Name, "confidence")) {
      // From here on the member can only be facts or reasons, since StrictMembers has refused
      // other names. A null list is skipped and leaves the vector as it was.
      LP_TRY(json::DecodeString(m.Raw, "Presentation.confidence", p.Confidence));
    } else if (json::IsNull(m.Raw)) {
      continue;
    } else if (EqualFoldASCII(m.Name, "facts")) {
      auto elems = json::ArrayElements(m.Raw);
      if (!elems) return Fail(fmt::format("json: cannot decode {} into Presentation.facts of type []Fact", json::KindOf(m.Raw)));
      // Sized first so that each element decodes in place; assign also drops what an earlier facts
      // member put there.
      p.Facts.assign(elems->size(), Fact{});
      for (size_t i = 0; i < elems->size(); ++i) LP_TRY(DecodeFact((*elems)[i], p.Facts[i]));
    } else {
      auto elems = json::ArrayElements(m.Raw);
      if (!elems) {
        return Fail(fmt::format("json: cannot decode {} into Presentation.reasons of type []string", json::KindOf(m.Raw)));
      }
      p.Reasons.assign(elems->size(), std::string());
      for (size_t i = 0; i < elems->size(); ++i) {
        LP_TRY(json::DecodeString((*elems)[i], "Presentation.reasons", p.Reasons[i]));
      }
    }
  }
  return Ok();
}

}  // namespace

// The limit counts characters, not bytes: 100 times "é" is 200 bytes and still fits a title.
// Surrounding blanks are trimmed only for the required test, so they count towards max.
Status presentationText(std::string_view name, std::string_view text, size_t max, bool required) {
  if (!ValidUTF8(text)) return Fail(fmt::format("presentation {} is not valid UTF-8", name));
  if (hasHiddenRunes(text)) return Fail(fmt::format("presentation {} contains control or escape characters", name));
  if (required && TrimSpace(text).empty()) return Fail(fmt::format("presentation {} is required", name));
  if (RuneCount(text) > max) return Fail(fmt::format("presentation {} longer than {} characters", name, max));
  return Ok();
}

Result<Presentation> ParsePresentation(std::string_view raw) {
  Presentation p;
  size_t start = json::SkipSpace(raw, 0);
  LP_ASSIGN_WRAP(size_t end, json::SkipValue(raw, start), "presentation");
  LP_TRY_WRAP(DecodePresentation(raw.substr(start, end - start), p), "presentation");
  // Only blanks may follow the value. For `{"title":"A"} x`, end is 13, the skip stops at 14 and
  // the size is 15, so the card is refused.
  if (json::SkipSpace(raw, end) != raw.size()) {
    return FailWrap("presentation", Error("unexpected data after the value"));
  }
  LP_TRY(presentationText("title", p.Title, 100, true));
  LP_TRY(presentationText("summary", p.Summary, 500, false));
  if (!p.Status.empty() && std::find(std::begin(kStatuses), std::end(kStatuses), p.Status) == std::end(kStatuses)) {
    return Fail(fmt::format("presentation status {} is not one of {}", Quote(p.Status), fmt::join(kStatuses, ", ")));
  }
  if (!p.Confidence.empty() &&
      std::find(std::begin(kConfidences), std::end(kConfidences), p.Confidence) == std::end(kConfidences)) {
    return Fail(fmt::format("presentation confidence {} is not one of {}", Quote(p.Confidence), fmt::join(kConfidences, ", ")));
  }
  // Exactly 8 facts pass; a ninth refuses the whole card instead of being cut off.
  if (p.Facts.size() > 8) return Fail(fmt::format("presentation has {} facts (at most {})", p.Facts.size(), 8));
  for (const auto& f : p.Facts) {
    LP_TRY(presentationText("fact label", f.Label, 40, true));
    LP_TRY(presentationText("fact value", f.Value, 160, true));
  }
  if (p.Reasons.size() > 6) return Fail(fmt::format("presentation has {} reasons (at most {})", p.Reasons.size(), 6));
  for (const auto& r : p.Reasons) LP_TRY(presentationText("reason", r, 180, true));
  return p;
}

// Data that does not parse as a single object yields no card and no error; errors are returned
// only once a non-null member has been found.
Result<std::optional<Presentation>> ExtractPresentation(std::string_view data) {
  std::optional<Presentation> none;
  if (json::SkipSpace(data, 0) == data.size()) return none;
  auto obj = json::SingleValue(data, "unexpected data after the value");
  if (!obj) return none;
  auto ms = json::ObjectMembers(*obj);
  if (!ms) return none;
  const json::Member* m = json::FindMember(*ms, "presentation");
  // Without the null test, ParsePresentation would fail on the missing title instead of reporting
  // no card.
  if (!m || json::IsNull(TrimSpace(m->Raw))) return none;
  LP_ASSIGN(Presentation p, ParsePresentation(m->Raw));
  return std::optional<Presentation>(std::move(p));
}

}  // namespace lp::plugin
