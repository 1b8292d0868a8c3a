// The IMAP wire format: parsing server responses and writing commands.
//
// A response is read whole (its literals included) by the protocol layer and
// handed to ParseResponse as one buffer. Values are atoms, quoted strings,
// literals, NIL and parenthesised lists; status responses keep their
// response code and text apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lp::imap {

inline const ErrorKind kMalformed{"imap: malformed response"};

struct Value {
  enum class Kind { kAtom, kString, kNil, kList };
  Value::Kind Kind = Value::Kind::kNil;
  std::string Text;          // atoms and strings (literals are strings)
  std::vector<Value> List;   // lists

  bool IsAtom() const { return Kind == Kind::kAtom; }
  bool IsList() const { return Kind == Kind::kList; }
  bool IsNil() const { return Kind == Kind::kNil; }
  bool IsString() const { return Kind == Kind::kString; }
  // Text of an atom or string; empty for NIL and lists.
  const std::string& Str() const { return Text; }
  // The atom or string as an unsigned number; nullopt when it is none.
  std::optional<uint64_t> Number() const;
  // Atom text compared without letter case.
  bool AtomIs(std::string_view name) const;
};

enum class ResponseKind { kUntagged, kTagged, kContinuation };

struct Response {
  ResponseKind Kind = ResponseKind::kUntagged;
  std::string Tag;  // tagged responses
  // Status responses (OK, NO, BAD, PREAUTH, BYE), tagged or untagged.
  std::string Status;          // upper case; empty when this is a data response
  std::string Code;            // response code atom, upper case ("UIDVALIDITY")
  std::vector<Value> CodeArgs;
  std::string Text;            // human-readable text
  // Untagged data responses: the values after "*" ("5 EXISTS", "LIST ...").
  std::vector<Value> Data;

  bool IsStatus() const { return !Status.empty(); }
  // Untagged "<n> NAME ..." responses: the name (upper case) and n.
  std::string NumberedName() const;
  std::optional<uint64_t> NumberedValue() const;
  // Untagged "NAME ..." responses: the first atom in upper case.
  std::string DataName() const;
};

// Parses one full response (its text, with every literal's bytes inline
// after "{n}\r\n"), ending in CRLF.
Result<Response> ParseResponse(std::string_view buf);

// Quoting for commands. An astring goes as an atom when it is one, else
// quoted, else (CR, LF, NUL or 8-bit bytes) as a literal; the command
// builder decides.
bool IsAtomText(std::string_view s);
bool IsQuotable(std::string_view s);
std::string Quote(std::string_view s);

// Modified UTF-7 of mailbox names (RFC 3501 section 5.1.3).
std::string EncodeMailboxName(std::string_view utf8);
// Decodes; a name that is not valid modified UTF-7 comes back unchanged.
std::string DecodeMailboxName(std::string_view mutf7);

// A compact UID or sequence set ("1:3,7,9:10") of the numbers, in the
// given order with runs of consecutive ascending numbers merged.
std::string FormatNumSet(const std::vector<uint32_t>& nums);
// Parses a set such as "1:3,7" (no "*"); nullopt when malformed.
std::optional<std::vector<uint32_t>> ParseNumSet(std::string_view s);

// IMAP date-time "02-Jan-2006 15:04:05 -0700" and back.
std::string FormatInternalDate(int64_t unix_seconds, int offset_minutes);
std::optional<int64_t> ParseInternalDate(std::string_view s);

}  // namespace lp::imap
