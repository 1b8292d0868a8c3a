/*
 * A recursive-descent reader that builds a tree of XmlElement values or stops at the first thing
 * it does not accept. Document skips the prolog with Misc, lets Element read the root and, by
 * recursion, its children, then requires that only comments, processing instructions and white
 * space remain. The methods share one cursor, pos_, which moves forward only and never passes the
 * end of the text. The tree owns its strings, so it may outlive the input.
 */
#include "autodiscover/xml_reader.h"

#include "base/utf8.h"

namespace lp::autodiscover {

namespace {

// Bounds the recursion of Element and so its use of the stack. The root has depth 0, so 64 levels
// below it are accepted and the next is refused.
constexpr int kMaxDepth = 64;

// Reads one document per object, as pos_ is not rewound. The text is only viewed and must stay
// alive during the parse.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  lp::Result<XmlElement> Document() {
    LP_TRY(Misc());
    if (!Starts("<")) return Fail("xml: no root element");
    XmlElement root;
    LP_TRY(Element(root, 0));
    LP_TRY(Misc());
    if (pos_ != s_.size()) return Fail("xml: text after the root element");
    return root;
  }

 private:
  // substr throws if pos_ is past the end, so code that advances pos_ must first know the
  // characters are there. Exactly at the end the view is empty and the answer is false.
  bool Starts(std::string_view p) const { return s_.substr(pos_).starts_with(p); }
  void SkipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n')) ++pos_;
  }
  lp::Status SkipPast(std::string_view end) {
    size_t p = s_.find(end, pos_);
    if (p == std::string_view::npos) return Fail("xml: unexpected end of document");
    pos_ = p + end.size();
    return Ok();
  }
  // Comments, processing instructions and white space around the root.
  lp::Status Misc() {
    // A UTF-8 byte order mark counts only at the very start. When Misc runs again after the root,
    // pos_ is no longer 0.
    if (pos_ == 0 && Starts("\xEF\xBB\xBF")) pos_ += 3;
    while (true) {
      SkipSpace();
      if (Starts("<?")) {
        LP_TRY(SkipPast("?>"));
      } else if (Starts("<!--")) {
        LP_TRY(SkipPast("-->"));
      } else if (Starts("<!")) {
        // Must come after the comment test, since "<!--" begins with "<!" as well.
        return Fail("xml: document type declarations are not accepted");
      } else {
        return Ok();
      }
    }
  }
  static bool NameChar(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are accepted as they are, so UTF-8 names pass without being decoded.
    return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ':';
  }
  lp::Result<std::string> Name() {
    size_t start = pos_;
    while (pos_ < s_.size() && NameChar(s_[pos_])) ++pos_;
    if (pos_ == start) return Fail("xml: expected a name");
    return std::string(s_.substr(start, pos_ - start));
  }
  static std::string Local(std::string_view qname) {
    auto c = qname.rfind(':');
    return std::string(c == std::string_view::npos ? qname : qname.substr(c + 1));
  }
  // Appends text with entity and character references decoded.
  lp::Status Decode(std::string_view raw, std::string& out) {
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '&') {
        out += raw[i];
        continue;
      }
      size_t semi = raw.find(';', i);
      // The longest useful reference, "&#x10FFFF;", has its ';' 9 places after the '&'. The limit
      // makes a stray '&' fail instead of pairing with a distant ';'.
      if (semi == std::string_view::npos || semi - i > 12) return Fail("xml: malformed reference");
      std::string_view ref = raw.substr(i + 1, semi - i - 1);
      if (ref == "lt") out += '<';
      else if (ref == "gt") out += '>';
      else if (ref == "amp") out += '&';
      else if (ref == "quot") out += '"';
      else if (ref == "apos") out += '\'';
      else if (ref.size() > 1 && ref[0] == '#') {
        char32_t cp = 0;
        bool hex = ref[1] == 'x';
        std::string_view digits = ref.substr(hex ? 2 : 1);
        if (digits.empty()) return Fail("xml: malformed character reference");
        for (char c : digits) {
          int v;
          if (c >= '0' && c <= '9') v = c - '0';
          else if (hex && c >= 'a' && c <= 'f') v = c - 'a' + 10;
          else if (hex && c >= 'A' && c <= 'F') v = c - 'A' + 10;
          else return Fail("xml: malformed character reference");
          cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(v);
          // Tested after each digit, so cp is at most 0x10FFFF before the next multiplication and
          // cannot overflow 32 bits.
          if (cp > 0x10FFFF) return Fail("xml: character reference out of range");
        }
        if (cp == 0) return Fail("xml: character reference out of range");
        AppendRune(out, cp);
      } else {
        return Fail("xml: unknown entity");
      }
      // Goes on after the ';' without rescanning the output, so "&amp;lt;" becomes the text "&lt;"
      // and not "<".
      i = semi;
    }
    return Ok();
  }
  // On entry pos_ must be at the '<' of a start tag; on success it is just after the element.
  lp::Status Element(XmlElement& el, int depth) {
    if (depth > kMaxDepth) return Fail("xml: nesting too deep");
    ++pos_;  // '<'
    LP_ASSIGN(std::string qname, Name());
    // Look-ups use the name without its prefix, but qname keeps it because the end tag must match
    // in full.
    el.Name = Local(qname);
    while (true) {
      SkipSpace();
      if (Starts("/>")) {
        pos_ += 2;
        return Ok();
      }
      if (Starts(">")) {
        ++pos_;
        break;
      }
      LP_ASSIGN(std::string an, Name());
      SkipSpace();
      if (!Starts("=")) return Fail("xml: attribute without value");
      ++pos_;
      SkipSpace();
      if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) return Fail("xml: unquoted attribute");
      char q = s_[pos_++];
      size_t end = s_.find(q, pos_);
      if (end == std::string_view::npos) return Fail("xml: unterminated attribute");
      std::string_view raw = s_.substr(pos_, end - pos_);
      if (raw.find('<') != std::string_view::npos) return Fail("xml: '<' in attribute");
      std::string val;
      LP_TRY(Decode(raw, val));
      // Attributes that differ only in prefix share one entry, and the later value wins.
      el.Attrs[Local(an)] = std::move(val);
      pos_ = end + 1;
    }
    // Content.
    while (true) {
      size_t lt = s_.find('<', pos_);
      if (lt == std::string_view::npos) return Fail("xml: unexpected end of document");
      // Text around a child is joined: "ab<x/>cd" gives "abcd". Only the slice before the next '<'
      // is decoded, so a reference cannot span a tag.
      LP_TRY(Decode(s_.substr(pos_, lt - pos_), el.Text));
      pos_ = lt;
      if (Starts("</")) {
        pos_ += 2;
        LP_ASSIGN(std::string end_name, Name());
        if (end_name != qname) return Fail("xml: mismatched end tag");
        SkipSpace();
        if (!Starts(">")) return Fail("xml: malformed end tag");
        ++pos_;
        return Ok();
      }
      if (Starts("<!--")) {
        LP_TRY(SkipPast("-->"));
      } else if (Starts("<![CDATA[")) {
        size_t start = pos_ + 9;
        LP_TRY(SkipPast("]]>"));
        // For "<![CDATA[ab]]>" at 0, start is 9 and pos_ is now 14, so 14 - 3 - 9 = 2 characters
        // are copied, with no references decoded.
        el.Text.append(s_.substr(start, pos_ - 3 - start));
      } else if (Starts("<?")) {
        LP_TRY(SkipPast("?>"));
      } else if (Starts("<!")) {
        return Fail("xml: declarations are not accepted");
      } else {
        el.Children.emplace_back();
        // The reference to the new child stays valid, because the recursion adds only to that
        // child's own Children.
        LP_TRY(Element(el.Children.back(), depth + 1));
      }
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

// The pointers lead into Children, so they hold only while this element is neither changed nor
// destroyed.
std::vector<const XmlElement*> XmlElement::All(std::string_view child) const {
  std::vector<const XmlElement*> out;
  for (const auto& c : Children) {
    if (c.Name == child) out.push_back(&c);
  }
  return out;
}

// Gives nullptr when there is no such child, which readServer uses to leave a field at its
// default.
const XmlElement* XmlElement::Last(std::string_view child) const {
  const XmlElement* last = nullptr;
  for (const auto& c : Children) {
    if (c.Name == child) last = &c;
  }
  return last;
}

lp::Result<XmlElement> ParseXml(std::string_view doc) { return Parser(doc).Document(); }

}  // namespace lp::autodiscover
