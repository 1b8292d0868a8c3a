// A small vCard reader and writer (RFC 6350, also reading 2.1 and 3.0
// cards): line unfolding and folding at 75 octets, value escaping, CRLF line
// ends, quoted-printable and Base64 values, Latin-1 charsets. The reader is
// forgiving: a broken line or card is reported and reading goes on with the
// next card.
#pragma once

#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"

namespace lp::db {

struct VCardField {
  std::string Group;  // the group before the name ("item1"), '' for none
  // Parameter names in upper case; values unquoted, split at commas.
  std::map<std::string, std::vector<std::string>> Params;
  std::string Value;  // the decoded value (escapes of text values removed)
  std::string Raw;    // the value as written, for structured properties

  // The preference rank: PREF=1..100 (4.0), TYPE=pref (3.0) as 1, else 101.
  int PrefRank() const;
};

// One card: property names (upper case) to their fields in file order.
struct VCard {
  std::map<std::string, std::vector<VCardField>> Fields;

  // The preferred field of a property (lowest rank, first among equals).
  const VCardField* Preferred(const std::string& name) const;
  // The trimmed value of the preferred field, or of the first field whose
  // trimmed value is not empty; '' when there is none.
  std::string PreferredValue(const std::string& name) const;
  // Adds a plain text field.
  void Add(const std::string& name, const std::string& value);
};

// Splits a structured value (N, ORG, ADR) at unescaped semicolons and
// removes the escapes of each component.
std::vector<std::string> SplitStructured(const std::string& raw);

class VCardReader {
 public:
  explicit VCardReader(std::istream& in) : in_(in) {}
  // The next card, or nullopt at the end of the input. Problems with lines
  // or cards that could not be read are collected in Problems().
  std::optional<VCard> Next();
  // Texts such as "line 12: property without a value" or "card at line 3:
  // missing END:VCARD", in input order.
  const std::vector<std::string>& Problems() const { return problems_; }
  // An I/O failure of the stream (not a malformed card).
  bool StreamFailed() const { return in_.bad(); }

 private:
  // Reads one unfolded logical line; false at the end of the input.
  bool NextLine(std::string& line, int& lineno);
  bool ReadPhysical(std::string& out);

  std::istream& in_;
  std::vector<std::string> problems_;
  std::optional<std::string> pending_;  // physical line read ahead
  std::optional<std::string> pushback_;  // logical line given back
  int pushback_no_ = 0;
  int pending_no_ = 0;
  int physical_no_ = 0;
  bool first_line_ = true;
};

// Writes a card as vCard 4.0: BEGIN, VERSION, the other properties in
// alphabetical order of their names, END; every line ends with CRLF and
// lines longer than 75 octets are folded. The card's own VERSION fields are
// replaced by "4.0".
// Fails with a plain error when the stream fails.
Status WriteVCard(std::ostream& out, const VCard& card);
// Escapes a text value (backslash, comma, semicolon, line breaks).
std::string EscapeVCardText(const std::string& value);
// Folds one content line into CRLF-ended physical lines of at most 75
// octets, never inside a UTF-8 sequence.
std::string FoldVCardLine(const std::string& line);

}  // namespace lp::db
