/*
 * Reads and writes mail addresses with a hand-written parser that moves one cursor over a string
 * view. ParseOne first tries a plain addr-spec, then rewinds and reads a phrase followed by an
 * angle-addr or a group; ParseAddress and ParseAddressList decide what may stand around that.
 * SplitAddressList steps the same parser over a list just to find the separating commas, without
 * checking the addresses. FormatAddress and DisplayAddress turn an Address back into text, quoting
 * or encoding the name where it needs it.
 */
#include "mime/address.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "mime/encoded_word.h"

namespace lp::mime {

namespace {

// The parameter is unsigned so that UTF-8 bytes, 0x80 and up, pass the range test at the end; as
// negative signed values they would end the atom.
bool IsAtext(unsigned char c, bool dot) {
  switch (c) {
    case '.':
      return dot;
    case '(': case ')': case '<': case '>': case '[': case ']': case ':': case ';':
    case '@': case '\\': case ',': case '"':
      return false;
    default:
      break;
  }
  return c > 0x20 && c != 0x7F;  // visible ASCII and every UTF-8 byte
}

bool IsWSP(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text is not owned and must outlive the parser. Peek does no bounds check, so Empty has to be
// tested before it.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  bool Empty() const { return pos_ >= s_.size(); }
  size_t Pos() const { return pos_; }
  void Skip() { ++pos_; }
  char Peek() const { return s_[pos_]; }

  bool Consume(char c) {
    if (!Empty() && Peek() == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // Skips folding white space and comments.
  bool SkipCFWS() {
    // White space and comments may alternate, so this goes round until neither follows. False
    // means that a comment was not closed.
    for (;;) {
      while (!Empty() && IsWSP(Peek())) ++pos_;
      if (Empty() || Peek() != '(') return true;
      std::string ignored;
      if (!ConsumeComment(ignored)) return false;
    }
  }

  // Appends the comment's text without its outer parentheses but with nested ones: "(a (b) c)"
  // gives "a (b) c". When the text ends first, the cursor is left at the end.
  bool ConsumeComment(std::string& text) {
    if (!Consume('(')) return false;
    int depth = 1;
    while (!Empty()) {
      char c = s_[pos_++];
      // The escaped character is taken before the depth tests, so "\)" does not close the comment.
      if (c == '\\' && !Empty()) {
        text += s_[pos_++];
        continue;
      }
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) return true;
      text += c;
    }
    return false;
  }

  // A dot-atom unless permissive; a domain may end with the root's dot
  // ("example.org."), which the caller drops.
  Result<std::string> ConsumeAtom(bool dot, bool permissive, bool domain = false) {
    size_t start = pos_;
    while (!Empty() && IsAtext(uint8_t(Peek()), dot)) ++pos_;
    std::string_view atom = s_.substr(start, pos_ - start);
    if (atom.empty()) return Fail("mail: invalid string");
    if (!permissive && dot) {
      std::string_view body = atom;
      // One final dot is forgiven: "example.org." is checked as "example.org" and passes, while
      // "example.org.." still ends in a dot and fails. A lone "." is not shortened, so body is not
      // empty when front and back are read.
      if (domain && body.size() > 1) body.remove_suffix(body.back() == '.' ? 1 : 0);
      if (body.front() == '.' || body.back() == '.' || body.find("..") != std::string_view::npos)
        return Fail("mail: invalid dot-atom");
    }
    return std::string(atom);
  }

  Result<std::string> ConsumeQuoted() {
    if (!Consume('"')) return Fail("mail: missing quoted string");
    std::string out;
    while (!Empty()) {
      char c = s_[pos_++];
      if (c == '"') return out;
      if (c == '\\') {
        if (Empty()) break;
        out += s_[pos_++];
        continue;
      }
      // Line ends inside the quotes are dropped as folding; the white space after them stays in
      // the text.
      if (c == '\r' || c == '\n') continue;
      out += c;
    }
    return Fail("mail: unclosed quoted-string");
  }

  // On failure the cursor goes back to where it started, so that ParseOne can read the same text
  // again as a phrase.
  Result<std::string> ConsumeAddrSpec() {
    size_t orig = pos_;
    auto fail = [&](const char* why) {
      pos_ = orig;
      return Fail(why);
    };
    SkipCFWS();
    if (Empty()) return fail("mail: no addr-spec");
    std::string local;
    if (Peek() == '"') {
      // Kept quoted as written, so that the address stays usable as it is.
      size_t start = pos_;
      if (!ConsumeQuoted()) return fail("mail: invalid quoted local part");
      local = std::string(s_.substr(start, pos_ - start));
    } else {
      auto a = ConsumeAtom(true, false);
      if (!a) return fail("mail: invalid local part");
      local = *a;
    }
    if (!Consume('@')) return fail("mail: missing @ in addr-spec");
    SkipCFWS();
    if (Empty()) return fail("mail: no domain in addr-spec");
    std::string domain;
    if (Peek() == '[') {
      size_t start = pos_;
      size_t end = s_.find(']', pos_);
      if (end == std::string_view::npos) return fail("mail: unclosed domain-literal");
      pos_ = end + 1;
      domain = std::string(s_.substr(start, pos_ - start));
    } else {
      auto a = ConsumeAtom(true, false, true);
      if (!a) return fail("mail: invalid domain");
      domain = *a;
      if (domain.size() > 1 && domain.back() == '.') domain.pop_back();  // the root's dot
    }
    return local + "@" + domain;
  }

  // Collects words up to a character that no atom holds, such as "<" or ":", and joins them with
  // single spaces. Dots are let through, so "J. Doe" gives the words "J." and "Doe".
  Result<std::string> ConsumePhrase() {
    std::vector<std::string> words;
    bool prev_encoded = false;
    for (;;) {
      size_t save = pos_;
      SkipCFWS();
      if (Empty()) break;
      std::string word;
      bool encoded = false;
      if (Peek() == '"') {
        auto q = ConsumeQuoted();
        if (!q) return std::unexpected(q.error());
        word = *q;
      } else {
        auto a = ConsumeAtom(true, true);
        if (!a) {
          // Undoes the white space skipped ahead of the character that is no word.
          pos_ = save;
          break;
        }
        std::string decoded;
        if (DecodeEncodedWord(*a, decoded)) {
          word = decoded;
          encoded = true;
        } else {
          word = *a;
        }
      }
      // Adjacent encoded words are joined without the space between them.
      if (encoded && prev_encoded && !words.empty()) {
        words.back() += word;
      } else {
        words.push_back(word);
      }
      prev_encoded = encoded;
    }
    if (words.empty()) return Fail("mail: missing word in phrase");
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
      if (i) out += ' ';
      out += words[i];
    }
    return out;
  }

  // address = mailbox / group; a group yields its members.
  Status ParseOne(std::vector<Address>& out, bool handle_group) {
    SkipCFWS();
    if (Empty()) return Fail("mail: no address");
    size_t orig = pos_;
    if (auto spec = ConsumeAddrSpec()) {
      std::string name;
      while (!Empty() && IsWSP(Peek())) ++pos_;
      if (!Empty() && Peek() == '(') {
        // The comment directly after a bare address serves as its display name; later ones are
        // skipped.
        if (!ConsumeComment(name)) return Fail("mail: unclosed comment");
        name = TrimSpace(name);
      }
      SkipCFWS();
      out.push_back({name, *spec});
      return Ok();
    }
    // The Empty test above guarantees a character at this position, so the Peek that follows is in
    // range.
    pos_ = orig;
    std::string name;
    if (Peek() != '<') {
      auto phrase = ConsumePhrase();
      if (!phrase) return std::unexpected(phrase.error());
      name = *phrase;
    }
    SkipCFWS();
    if (handle_group && Consume(':')) {
      // group = display-name ":" [mailbox-list] ";"
      SkipCFWS();
      // An empty group succeeds without adding an address, so with handle_group set, Ok does not
      // mean that out has grown.
      if (Consume(';')) return Ok();
      for (;;) {
        // Members are read with handle_group off: a group inside a group is an error, and the
        // recursion goes one level deep.
        LP_TRY(ParseOne(out, false));
        SkipCFWS();
        if (Consume(';')) return Ok();
        if (!Consume(',')) return Fail("mail: expected comma in group");
      }
    }
    if (Empty() || Peek() != '<') return Fail("mail: no angle-addr");
    Consume('<');
    auto spec = ConsumeAddrSpec();
    if (!spec) return std::unexpected(spec.error());
    SkipCFWS();
    if (!Consume('>')) return Fail("mail: unclosed angle-addr");
    SkipCFWS();
    out.push_back({name, *spec});
    return Ok();
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

Result<Address> ParseAddress(std::string_view text) {
  Parser p(text);
  std::vector<Address> out;
  LP_TRY(p.ParseOne(out, false));
  p.SkipCFWS();
  if (!p.Empty()) return Fail("mail: expected single address");
  // Without group handling a successful ParseOne has added exactly one address, so front() exists.
  return out.front();
}

Result<std::vector<Address>> ParseAddressList(std::string_view text) {
  Parser p(text);
  std::vector<Address> out;
  for (;;) {
    p.SkipCFWS();
    if (p.Consume(',')) continue;  // empty list elements are allowed
    if (p.Empty()) break;
    LP_TRY(p.ParseOne(out, true));
    p.SkipCFWS();
    if (p.Empty()) break;
    if (!p.Consume(',')) return Fail("mail: expected comma");
  }
  // Reached with nothing collected for blank text, for commas alone and for a list of empty
  // groups.
  if (out.empty()) return Fail("mail: no address");
  return out;
}

std::vector<std::string> SplitAddressList(std::string_view text) {
  std::vector<std::string> out;
  Parser p(text);
  size_t start = 0;
  // Ends a piece at the given offset and starts the next one past the comma. After a trailing
  // comma start equals the text's size, which substr still accepts.
  auto cut = [&](size_t end) {
    std::string piece = TrimSpace(text.substr(start, end - start));
    if (!piece.empty()) out.push_back(std::move(piece));
    start = end + 1;
  };
  while (!p.Empty()) {
    size_t at = p.Pos();
    char c = p.Peek();
    if (c == '"') {
      if (!p.ConsumeQuoted()) break;  // unclosed: the rest is one piece
    } else if (c == '(') {
      std::string ignored;
      if (!p.ConsumeComment(ignored)) break;
    } else if (c == '<') {
      while (!p.Empty() && p.Peek() != '>') p.Skip();
    } else if (c == ',') {
      cut(at);
      p.Skip();
    } else {
      p.Skip();
    }
  }
  cut(text.size());
  return out;
}

bool HasBareAddressShape(std::string_view t) {
  size_t at = t.rfind('@');
  // Something on both sides of the at sign: a lone "@" is no address.
  return at != std::string_view::npos && at > 0 && at + 1 < t.size() && t.find_first_of(" <>") == std::string_view::npos;
}

std::string BareAddress(std::string_view text) {
  std::string t = TrimSpace(text);
  if (t.empty()) return "";
  if (auto a = ParseAddress(t)) return a->Addr;
  if (HasBareAddressShape(t)) return t;
  return "";
}

std::string FormatAddress(const Address& a) {
  std::string addr = "<" + a.Addr + ">";
  if (a.Name.empty()) return addr;
  bool printable = true;
  for (unsigned char c : a.Name) {
    if (c >= 0x80 || (c < ' ' && c != '\t') || c == 0x7f) printable = false;
  }
  if (printable) {
    std::string q = "\"";
    for (char c : a.Name) {
      if (c == '"' || c == '\\') q += '\\';
      q += c;
    }
    return q + "\" " + addr;
  }
  // In the Q form EncodeWords leaves characters such as "," and "(" as they are, and these have a
  // meaning of their own in an address header. A name that holds one is written in Base64, whose
  // alphabet has none of them.
  bool b = a.Name.find_first_of("\"#$%&'(),.:;<>@[]^`{|}~") != std::string::npos;
  return Join(EncodeWords(a.Name, b), " ") + " " + addr;
}

std::string DisplayAddress(const Address& a) {
  // This return also protects front() and back() below, which need a name that is not empty.
  if (a.Name.empty()) return a.Addr;
  // Atoms separated by single spaces read back as written, and so do the
  // dots of "J. Doe" (the obsolete phrase every reader takes); anything else
  // (specials, an encoded-word look, odd spacing, controls) is quoted so
  // that it cannot split the list or change on reading.
  bool atoms = a.Name.front() != ' ' && a.Name.front() != '.' && a.Name.back() != ' ' &&
               a.Name.find("  ") == std::string::npos && a.Name.find("=?") == std::string::npos;
  for (unsigned char c : a.Name) {
    if (c != ' ' && !IsAtext(c, true)) atoms = false;
  }
  if (atoms) return a.Name + " <" + a.Addr + ">";
  std::string q = "\"";
  for (char c : a.Name) {
    // ConsumeQuoted drops line ends too, so writing them would not bring them back.
    if (c == '\r' || c == '\n') continue;
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\" <" + a.Addr + ">";
}

std::string HeaderAddress(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) {
    if (c >= 0x80) ascii = false;
  }
  if (ascii) return std::string(text);
  auto parsed = ParseAddress(text);
  // Text that does not parse goes out unchanged, non-ASCII bytes included.
  if (!parsed) return std::string(text);
  return FormatAddress(*parsed);
}

}  // namespace lp::mime
