/*
 * Sorts mail flags into tags and status keywords and checks what a user enters for a tag. Keywords
 * filters a message's flags through ValidateKeyword, which combines the atom check with IsStatus,
 * so input and server flags obey the same rule. Keyword comparisons ignore ASCII case, while the
 * spelling passed in is kept in the results. The functions share nothing but constant tables.
 */
#include "mailtag/mailtag.h"

#include <utf8proc.h>

#include <array>
#include <unordered_set>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/utf8.h"

namespace lp::mailtag {

namespace {

// Entries must be in lower case, because IsStatus lowers just its argument before comparing.
constexpr std::array<std::string_view, 17> kStatusKeywords = {
    "junk",      "nonjunk",   "notjunk",    "$junk",          "$notjunk",         "$forwarded",
    "$mdnsent",  "$phishing", "$seen",      "$deleted",       "$answered",        "$draft",
    "$flagged",  "$hasattachment", "$hasnoattachment", "$submitpending", "$submitted",
};

struct LabelDefault {
  std::string_view Keyword, Name, Color;
};
constexpr std::array<LabelDefault, 5> kLabels = {{
    {"$label1", "Important", "#ff0000"},
    {"$label2", "Work", "#ff9900"},
    {"$label3", "Personal", "#009900"},
    {"$label4", "To Do", "#3333ff"},
    {"$label5", "Later", "#993399"},
}};

// Accepts printable ASCII other than the characters IMAP reserves. Space is 32 and falls below the
// range; UTF-8 bytes from 128 up fall above it.
bool AtomByte(unsigned char c) {
  if (c < 33 || c > 126) return false;
  switch (c) {
    case '(': case ')': case '{': case '%': case '*': case '"': case '\\': case ']':
      return false;
    default:
      return true;
  }
}

}  // namespace

bool IsStatus(std::string_view keyword) {
  std::string lower = ToLowerASCII(keyword);
  for (auto s : kStatusKeywords) {
    if (lower == s) return true;
  }
  return false;
}

Status ValidateKeyword(std::string_view keyword) {
  if (keyword.empty()) return Fail("enter an IMAP keyword");
  // The unsigned type matters: as a signed char, a byte above 127 would reach the check as a
  // negative number.
  for (unsigned char c : keyword) {
    if (!AtomByte(c)) return Fail("keyword must be an ASCII IMAP atom without spaces or special characters");
  }
  if (IsStatus(keyword)) return Fail(fmt::format("{} is a mail status keyword, not a tag", keyword));
  return {};
}

Status ValidateName(std::string_view name) {
  const char* kLength = "tag name must contain 1 to 80 characters";
  // The limit counts code points, not bytes, so 80 two-byte letters pass. Surrounding blanks count
  // as well, but a name made up of blanks is refused.
  if (TrimSpace(name).empty() || !ValidUTF8(name) || RuneCount(name) > 80) return Fail(kLength);
  for (std::string_view rest = name; !rest.empty();) {
    auto [cp, n] = DecodeRune(rest);
    // Stepping at least one byte guarantees that the loop ends.
    rest.remove_prefix(n ? n : 1);
    bool control = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
    // Category Cf covers invisible characters such as the zero-width joiner U+200D, so emoji
    // sequences joined with it are refused too.
    bool format = utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_CF;
    if (control || format) return Fail("tag name cannot contain control characters");
  }
  return {};
}

std::vector<std::string> Keywords(std::span<const std::string> flags) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& f : flags) {
    // System flags such as \Seen drop out here, because the backslash is not an atom character.
    if (!ValidateKeyword(f)) continue;
    // Duplicates are found without regard to case: "Work", "\Seen", "work" gives just "Work".
    if (!seen.insert(ToLowerASCII(f)).second) continue;
    out.push_back(f);
  }
  return out;
}

Definition Default(int64_t accountID, std::string_view keyword) {
  // Without a table entry the keyword serves as its own name and has no colour. "$Label1" becomes
  // "Important" but keeps its spelling as the keyword.
  Definition d{accountID, std::string(keyword), std::string(keyword), ""};
  std::string lower = ToLowerASCII(keyword);
  for (const auto& l : kLabels) {
    if (lower == l.Keyword) {
      d.Name = l.Name;
      d.Color = l.Color;
    }
  }
  return d;
}

bool NormalizeHexColor(std::string_view text, std::string& out) {
  // The text is copied before out is cleared, so it may be a view of out itself. On failure out
  // stays empty.
  std::string t = TrimSpace(text);
  out.clear();
  if ((t.size() != 4 && t.size() != 7) || t[0] != '#') return false;
  for (size_t i = 1; i < t.size(); ++i) {
    if (HexDigitValue(t[i]) < 0) return false;
  }
  std::string lower = ToLowerASCII(t);
  if (lower.size() == 4) {
    // Each short digit is doubled: "#F90" becomes "#ff9900".
    out = {'#', lower[1], lower[1], lower[2], lower[2], lower[3], lower[3]};
  } else {
    out = lower;
  }
  return true;
}

}  // namespace lp::mailtag
