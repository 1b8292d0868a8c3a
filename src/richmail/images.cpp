/*
 * Finds the img elements of a parsed HTML body, turns their sources into decoded pixels and works
 * out the terminal cells they take. ExtractImages reads attributes and inline styles into a
 * Manifest, with ParseSource sorting the sources by kind. ResolveEmbedded takes the bytes from a
 * data URI or a PartStore and hands them to Decode by way of DecodeRemote; Layout maps pixel sizes
 * to cells. Storing and lookup meet because both build keys with CIDKey and LocationKey. A store
 * is filled before it is shared, then read under a shared lock.
 */
#include "richmail/images.h"
#include "richmail/text_patterns.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <webp/decode.h>

#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "base/base64.h"
#include "base/regex.h"
#include "base/utf8.h"
#include "base/strings.h"
#include "richmail/text.h"

namespace lp::richmail {

namespace {

// The first non-blank value among the named attributes, untrimmed.
std::string attr(const Node& n, std::initializer_list<std::string_view> names) {
  for (auto name : names)
    for (const auto& [k, v] : n.Attrs)
      if (k == name) {
        if (!isBlank(v)) return v;
        // Ends the search for this name only: a blank src still lets data-src supply the value.
        break;
      }
  return {};
}

std::string cleanAttr(const Node& n, std::initializer_list<std::string_view> names) {
  return TrimSpace(stripControl(attr(n, names)));
}

bool hasAncestor(const Node& n, std::string_view tag) {
  for (const Node* p = n.Parent; p; p = p->Parent)
    if (p->isElement(tag)) return true;
  return false;
}

// Pixels from "300", "300px" or "300 px"; 0 for percentages, other units,
// fractions and negative numbers.
int lengthHint(std::string_view text) {
  std::string t = ToLowerASCII(TrimSpace(text));
  if (t.ends_with("px")) t = TrimSpace(t.substr(0, t.size() - 2));
  if (t.empty() || t.find('%') != std::string::npos) return 0;
  long v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
    // Checked after each digit, so a long run of digits stops here before v can overflow.
    if (v > 1'000'000) return 0;
  }
  return static_cast<int>(v);
}

// Splits at semicolons, then at the first colon, so a value may itself contain colons. A repeated
// property keeps its last value, with or without the flag: "Width: 10px; width: 20PX !important"
// gives width = "20px".
std::map<std::string, std::string> parseStyle(std::string_view style) {
  std::map<std::string, std::string> out;
  size_t i = 0;
  while (i <= style.size()) {
    size_t j = style.find(';', i);
    if (j == std::string_view::npos) j = style.size();
    std::string_view piece = style.substr(i, j - i);
    if (size_t colon = piece.find(':'); colon != std::string_view::npos) {
      std::string name = ToLowerASCII(TrimSpace(piece.substr(0, colon)));
      std::string value = ToLowerASCII(TrimSpace(piece.substr(colon + 1)));
      if (value.ends_with("!important")) value = TrimSpace(value.substr(0, value.size() - 10));
      if (!name.empty()) out[name] = value;
    }
    i = j + 1;
  }
  return out;
}

// Looks at the image and up to three elements above it, nearest first, and takes the first level
// that asks for center or right. An explicit left does not stop the climb; Left is the result when
// no level decides.
Align imageAlign(const Node& img) {
  const Node* n = &img;
  for (int level = 0; level < 4 && n && n->isElement(); ++level, n = n->Parent) {
    std::string align = ToLowerASCII(n->attrOr("align"));
    auto style = parseStyle(n->attrOr("style"));
    std::string textAlign = style.count("text-align") ? style["text-align"] : "";
    if (n->isElement("center") || align == "center") return Align::Center;
    if (textAlign.find("center") != std::string::npos) return Align::Center;
    if (align == "right") return Align::Right;
    if (textAlign.find("right") != std::string::npos) return Align::Right;
    if (ToLowerASCII(n->attrOr("class")).find("center") != std::string::npos) return Align::Center;
  }
  return Align::Left;
}

// Takes the first id before a space or comma and peels the angle brackets from its ends:
// "<Logo.1>, x" becomes "Logo.1". Case is kept here; CIDKey lowers it.
std::string normalizeCIDValue(std::string_view s) {
  std::string t = TrimSpace(stripControl(s));
  size_t cut = t.find_first_of(" \t\r\n,");
  if (cut != std::string::npos) t.resize(cut);
  t = TrimSpace(t);
  size_t b = t.find_first_not_of("<>");
  if (b == std::string::npos) return {};
  size_t e = t.find_last_not_of("<>");
  return TrimSpace(t.substr(b, e - b + 1));
}

std::optional<std::string> decodeBase64Payload(std::string_view payload) {
  if (auto strict = Base64DecodeStrict(payload)) return *strict;
  // Without padding (the lenient decoder also takes missing "="), then the
  // URL-safe alphabet.
  if (payload.find_first_of("-_") == std::string_view::npos) return Base64Decode(payload);
  std::string std(payload);
  for (char& c : std) c = c == '-' ? '+' : c == '_' ? '/' : c;
  // URL-safe text must arrive with its padding: a length that is not a multiple of four is
  // refused.
  if (std.size() % 4 != 0) return std::nullopt;
  if (auto r = Base64DecodeStrict(std)) return *r;
  return std::nullopt;
}

// Reads what follows "data:" and writes to out only on success, so a refused URI leaves the
// caller's ImageSource as it was.
bool parseDataURI(std::string_view rest, ImageSource& out) {
  size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return false;
  std::string_view header = rest.substr(0, comma), payload = rest.substr(comma + 1);
  std::vector<std::string> pieces;
  for (size_t i = 0;;) {
    size_t j = header.find(';', i);
    pieces.emplace_back(header.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  std::string media = ToLowerASCII(TrimSpace(pieces[0]));
  // This default is not in the list below, so a URI without a media type is refused.
  if (media.empty()) media = "text/plain";
  static constexpr std::string_view kTypes[] = {"image/png", "image/jpeg", "image/gif", "image/webp", "image/jpg"};
  if (std::find(std::begin(kTypes), std::end(kTypes), media) == std::end(kTypes)) return false;
  bool base64 = false;
  for (size_t k = 1; k < pieces.size(); ++k)
    if (ToLowerASCII(TrimSpace(pieces[k])) == "base64") base64 = true;
  // Bounds the encoded text before any decoding; the 4 MiB limit further down applies to the
  // decoded bytes. Base64 grows data by a third, so 4 MiB of image needs about 5.3 MiB of text and
  // fits.
  if (payload.size() > (8u << 20)) return false;
  std::string data;
  if (base64) {
    auto d = decodeBase64Payload(TrimSpace(payload));
    if (!d) return false;
    data = std::move(*d);
  } else {
    data.reserve(payload.size());
    for (size_t i = 0; i < payload.size(); ++i) {
      // "%41" becomes "A"; a percent sign without two hex digits after it is kept as it stands.
      if (payload[i] == '%' && i + 2 < payload.size() && HexDigitValue(payload[i + 1]) >= 0 &&
          HexDigitValue(payload[i + 2]) >= 0) {
        data += static_cast<char>(HexDigitValue(payload[i + 1]) * 16 + HexDigitValue(payload[i + 2]));
        i += 2;
      } else {
        data += payload[i];
      }
    }
  }
  if (data.empty() || data.size() > (4u << 20)) return false;
  out.Data = std::move(data);
  out.MIMEType = media;
  return true;
}

// An absolute http(s) URL in a canonical form: scheme and host lower-cased.
std::optional<std::string> canonicalURL(std::string_view raw) {
  static const Regex re = Regex::MustCompile(R"(^([A-Za-z][A-Za-z0-9+.-]*)://([^/?#]*)(.*)$)");
  auto m = re.FindSubmatch(raw);
  if (!m) return std::nullopt;
  std::string scheme = ToLowerASCII((*m)[1].value_or(""));
  std::string authority = (*m)[2].value_or("");
  if (authority.find_first_of(" \t") != std::string::npos) return std::nullopt;
  // The last @ ends the user part, which keeps its case while the host is lowered: "Me@HOST:80"
  // becomes "Me@host:80".
  size_t at = authority.rfind('@');
  std::string host = ToLowerASCII(at == std::string::npos ? authority : authority.substr(at + 1));
  // Serves just to reject a URL with no host, such as an authority of ":80"; the result is built
  // from host, port included.
  std::string hostOnly = host;
  if (!hostOnly.empty() && hostOnly[0] == '[') {
    size_t close = hostOnly.find(']');
    if (close == std::string::npos) return std::nullopt;
    hostOnly = hostOnly.substr(1, close - 1);
  } else if (size_t colon = hostOnly.rfind(':'); colon != std::string::npos) {
    hostOnly.resize(colon);
  }
  if (hostOnly.empty()) return std::nullopt;
  std::string rest = (*m)[3].value_or("");
  if (rest.empty()) rest = "/";
  return scheme + "://" + (at == std::string::npos ? "" : authority.substr(0, at + 1)) + host + rest;
}

}  // namespace

std::string stripControl(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // Works by decoded character, because a C1 control takes two bytes in UTF-8 and its second
    // byte also occurs inside ordinary letters.
    auto [r, n] = DecodeRune(s.substr(i));
    if (r == '\n' || r == '\r' || r == '\t') {
      out += ' ';
    } else if (!(r < 0x20 || r == 0x7f || (r >= 0x80 && r <= 0x9f))) {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string Image::Label() const {
  std::string a = TrimSpace(Alt);
  return a.empty() ? TrimSpace(Title) : a;
}

bool Image::renderableCandidate() const {
  return !Tracking && !Decorative &&
         (Source.Kind == SourceKind::CID || Source.Kind == SourceKind::Data || Source.Kind == SourceKind::Remote);
}

bool Manifest::HasMeaningfulImageContent() const {
  return std::any_of(Images.begin(), Images.end(), [](const Image& i) { return i.renderableCandidate(); });
}

// The listed words match anywhere in the text, so "Company Logo" is decorative. Empty text counts
// too, which makes an image without alt, title or aria-label decorative in ExtractImages.
bool IsDecorativeImageAlt(std::string_view text) {
  const Regex& uuid = textPatterns().Uuid;
  std::string t = ToLowerASCII(TrimSpace(text));
  if (t.empty() || t == "image" || uuid.Match(text) || t.starts_with("commentor")) return true;
  for (std::string_view w : {"avatar", "badge", "comment icon", "icon", "logo", "profile photo", "reaction",
                             "share icon"})
    if (t.find(w) != std::string::npos) return true;
  return false;
}

// Kind stays Unknown when the scheme is not handled or its content is refused. Raw is kept either
// way, because ResolveEmbedded looks parts up by it. The lower-cased copy is used just to test the
// scheme, so payloads and paths keep their case.
ImageSource ParseSource(std::string_view rawText) {
  ImageSource s;
  s.Raw = TrimSpace(stripControl(rawText));
  if (s.Raw.empty()) return s;
  std::string lower = ToLowerASCII(s.Raw);
  if (lower.starts_with("cid:")) {
    s.CID = normalizeCIDValue(std::string_view(s.Raw).substr(4));
    if (!s.CID.empty()) s.Kind = SourceKind::CID;
    return s;
  }
  if (lower.starts_with("data:")) {
    if (parseDataURI(std::string_view(s.Raw).substr(5), s)) s.Kind = SourceKind::Data;
    return s;
  }
  if (lower.starts_with("//")) {
    if (auto u = canonicalURL("https:" + s.Raw)) {
      s.Kind = SourceKind::Remote;
      s.URL = *u;
    }
    return s;
  }
  if (lower.starts_with("http://") || lower.starts_with("https://")) {
    if (auto u = canonicalURL(s.Raw)) {
      s.Kind = SourceKind::Remote;
      s.URL = *u;
    }
  }
  return s;
}

// Index equals the position in Images and the number written into the element's attribute. A null
// document gives an empty manifest, not a null pointer.
std::unique_ptr<Manifest> ExtractImages(Node* doc) {
  auto m = std::make_unique<Manifest>();
  if (!doc) return m;
  std::vector<Node*> imgs;
  for (Node* n : Elements(*doc))
    if (n->isElement("img")) imgs.push_back(n);
  for (size_t i = 0; i < imgs.size(); ++i) {
    Node& el = *imgs[i];
    Image im;
    im.Index = static_cast<int>(i);
    im.Alt = cleanAttr(el, {"alt"});
    im.Title = cleanAttr(el, {"title"});
    std::string label = cleanAttr(el, {"alt", "title", "aria-label"});
    im.Source = ParseSource(attr(el, {"src", "data-src"}));
    im.InFormatted = hasAncestor(el, "pre") || hasAncestor(el, "code");
    // The nearest enclosing anchor decides: if its href is not http or https, the image gets no
    // link and outer anchors are not tried.
    for (const Node* p = el.Parent; p; p = p->Parent)
      if (p->isElement("a")) {
        std::string href = TrimSpace(stripControl(p->attrOr("href")));
        std::string lower = ToLowerASCII(href);
        if (lower.starts_with("http://") || lower.starts_with("https://")) im.Link = href;
        break;
      }
    im.HintWidth = lengthHint(el.attrOr("width"));
    im.HintHeight = lengthHint(el.attrOr("height"));
    auto style = parseStyle(stripControl(el.attrOr("style")));
    // Style beats the attribute only when it yields pixels: width="600" with "width:100%" keeps
    // 600, with "width:300px" it becomes 300.
    if (auto it = style.find("width"); it != style.end())
      if (int v = lengthHint(it->second)) im.HintWidth = v;
    if (auto it = style.find("height"); it != style.end())
      if (int v = lengthHint(it->second)) im.HintHeight = v;
    if (auto it = style.find("max-width"); it != style.end()) im.MaxWidth = lengthHint(it->second);
    im.Align = imageAlign(el);
    im.Decorative = IsDecorativeImageAlt(label);
    // One pixel in either direction is enough, so a hint of 1 by 40 counts too.
    im.Tracking = im.HintWidth == 1 || im.HintHeight == 1;
    el.setAttr(kImageIndexAttr, std::to_string(i));
    m->Images.push_back(std::move(im));
  }
  // Pointers are taken only after the last push_back, since a growing vector moves its elements
  // and would leave earlier pointers dangling.
  for (const auto& im : m->Images) m->ByIndex[im.Index] = &im;
  return m;
}

// "<ABC>" in a part's header and "abc" in the body meet under one key, "abc".
std::string CIDKey(std::string_view s) { return ToLowerASCII(normalizeCIDValue(s)); }

// Unlike CIDKey this keeps case: "CID:Img1" gives "Img1".
std::string LocationKey(std::string_view s) {
  std::string t = TrimSpace(stripControl(s));
  if (ToLowerASCII(t).starts_with("cid:")) t = TrimSpace(t.substr(4));
  return t;
}

// The first part with a given key wins, as emplace leaves an existing entry alone. The maps are
// written without the lock, which holds only while no other thread has the store.
std::shared_ptr<PartStore> NewPartStore(const std::vector<Part>& parts) {
  auto s = std::make_shared<PartStore>();
  for (const auto& p : parts) {
    if (!p.Data) continue;
    bool stored = false;
    if (std::string k = CIDKey(p.ContentID); !k.empty()) stored |= s->byCID_.emplace(k, p.Data).second;
    if (std::string k = LocationKey(p.ContentLocation); !k.empty())
      stored |= s->byLocation_.emplace(k, p.Data).second;
    // A part stored under both keys shares one buffer and is counted once; a part that gained no
    // key adds nothing.
    if (stored) s->bytes_ += static_cast<int64_t>(p.Data->size());
  }
  return s;
}

// Returns shared ownership, so the bytes stay valid after the lock is released. An empty id finds
// nothing, because empty keys are not stored.
std::shared_ptr<const std::string> PartStore::lookupCID(std::string_view id) const {
  std::shared_lock lock(mu_);
  auto it = byCID_.find(CIDKey(id));
  return it == byCID_.end() ? nullptr : it->second;
}

std::shared_ptr<const std::string> PartStore::lookupLocation(std::string_view loc) const {
  std::shared_lock lock(mu_);
  auto it = byLocation_.find(LocationKey(loc));
  return it == byLocation_.end() ? nullptr : it->second;
}

// Counts keys rather than parts: a part stored by id and by location adds two.
size_t PartStore::Len() const {
  std::shared_lock lock(mu_);
  return byCID_.size() + byLocation_.size();
}

size_t ByteSize(const PartStore* s) { return s ? static_cast<size_t>(s->ByteSize()) : 0; }
size_t Len(const PartStore* s) { return s ? s->Len() : 0; }

Limits ReaderLimits() { return {12 << 20, 40'000'000, 12000}; }

// Reads WebP through libwebp and PNG, JPEG and GIF through stb_image, giving RGBA pixels either
// way. A limit of zero or less switches that check off.
Result<Decoded> Decode(std::string_view data, const Limits& limits) {
  if (data.empty()) return Fail(ErrUnsupportedData);
  if (limits.MaxBytes > 0 && static_cast<int64_t>(data.size()) > limits.MaxBytes) return Fail(ErrSizeLimit);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  // stb_image takes the length as an int, so this check is needed even when no byte limit is set.
  if (data.size() > static_cast<size_t>(INT32_MAX)) return Fail(ErrSizeLimit);
  const int len = static_cast<int>(data.size());
  int w = 0, h = 0, comp = 0;
  std::string format;
  if (WebPGetInfo(bytes, data.size(), &w, &h)) {
    format = "webp";
  } else if (stbi_info_from_memory(bytes, len, &w, &h, &comp)) {
    if (data.starts_with("\x89PNG")) format = "png";
    else if (data.starts_with("GIF8")) format = "gif";
    else if (data.starts_with("\xff\xd8")) format = "jpeg";
    else return Fail(Error(ErrUnsupportedData, std::string(ErrUnsupportedData.Text) + ": unknown format"));
  } else {
    return Fail(Error(ErrUnsupportedData, std::string(ErrUnsupportedData.Text) + ": " + stbi_failure_reason()));
  }
  if (w < 1 || h < 1) return Fail(ErrUnsupportedData);
  if (limits.MaxDimension > 0 && (w > limits.MaxDimension || h > limits.MaxDimension)) return Fail(ErrDimensionLimit);
  // Widened to 64 bits before multiplying, so large sides cannot overflow an int. With the
  // reader's limits, 8000 by 5000 is exactly 40000000 and passes; 12000 by 12000 meets the side
  // limit but fails here.
  if (limits.MaxPixels > 0 && static_cast<int64_t>(w) * h > limits.MaxPixels) return Fail(ErrDimensionLimit);
  std::vector<std::uint8_t> pix;
  int dw = 0, dh = 0;
  if (format == "webp") {
    std::uint8_t* out = WebPDecodeRGBA(bytes, data.size(), &dw, &dh);
    if (!out) return Fail(Error(ErrDecodeFailed, std::string(ErrDecodeFailed.Text) + ": webp decode"));
    pix.assign(out, out + static_cast<size_t>(dw) * static_cast<size_t>(dh) * 4);
    WebPFree(out);
  } else {
    // The last argument asks for four channels whatever the file holds, which the size computed
    // below relies on. An animated GIF yields its first frame.
    stbi_uc* out = stbi_load_from_memory(bytes, len, &dw, &dh, &comp, 4);
    if (!out) return Fail(Error(ErrDecodeFailed, std::string(ErrDecodeFailed.Text) + ": " + stbi_failure_reason()));
    pix.assign(out, out + static_cast<size_t>(dw) * static_cast<size_t>(dh) * 4);
    stbi_image_free(out);
  }
  Decoded d;
  d.Image = std::make_shared<larkkit::RGBAImage>(dw, dh, std::move(pix));
  d.Format = format;
  d.Width = dw;
  d.Height = dh;
  return d;
}

// Both limit errors become TooLarge and other failures Unreadable; on success Status keeps its
// default, OK.
Resolved DecodeRemote(std::string_view data, const Limits& limits) {
  Resolved r;
  auto d = Decode(data, limits);
  if (d) {
    r.Decoded = std::move(*d);
    return r;
  }
  if (d.error().Is(ErrSizeLimit) || d.error().Is(ErrDimensionLimit)) {
    r.Status = ResolveStatus::TooLarge;
    r.Reason = "image too large";
  } else {
    r.Status = ResolveStatus::Unreadable;
    r.Reason = "unreadable image";
  }
  return r;
}

// A null store behaves like an empty one, so data URIs still resolve. Bytes that are found but do
// not decode report DecodeRemote's status, not Missing or Blocked.
Resolved ResolveEmbedded(const PartStore* store, const Limits& limits, const Image& img) {
  auto fail = [](ResolveStatus s, std::string reason) {
    Resolved r;
    r.Status = s;
    r.Reason = std::move(reason);
    return r;
  };
  auto byLocation = [&](std::string_view key) { return store ? store->lookupLocation(key) : nullptr; };
  switch (img.Source.Kind) {
    case SourceKind::Unknown:
      if (auto d = byLocation(img.Source.Raw)) return DecodeRemote(*d, limits);
      return fail(ResolveStatus::Unsupported, "unsupported image source");
    case SourceKind::CID: {
      auto d = store ? store->lookupCID(img.Source.CID) : nullptr;
      // The id is also tried as a location, for a part that carries just a Content-Location; here
      // case matters.
      if (!d) d = byLocation(img.Source.CID);
      if (d) return DecodeRemote(*d, limits);
      return fail(ResolveStatus::Missing, "embedded image not found");
    }
    case SourceKind::Data:
      return DecodeRemote(img.Source.Data, limits);
    case SourceKind::Remote:
      // A part whose Content-Location equals the source stands in for the remote image. Raw is the
      // key, not URL, because LocationKey does not canonicalise.
      if (auto d = byLocation(img.Source.Raw)) return DecodeRemote(*d, limits);
      return fail(ResolveStatus::Blocked, "remote image blocked");
  }
  return fail(ResolveStatus::Unsupported, "unsupported image source");
}

// Sizes of zero or less fall back to 8 by 16 pixels, which also keeps Layout from dividing by
// zero.
CellGeometry CellGeometry::normalized() const {
  CellGeometry c = *this;
  if (c.CellWidthPx <= 0) c.CellWidthPx = 8;
  if (c.CellHeightPx <= 0) c.CellHeightPx = 16;
  return c;
}

std::pair<Placement, bool> Layout(int width, int height, int hintWidth, int hintHeight, int maxWidth, Align align,
                                  int availCols, CellGeometry cell) {
  if (availCols < 1 || width < 1 || height < 1) return {{}, false};
  cell = cell.normalized();
  // The row limit caps the columns too. The offsets below still use availCols, so a capped image
  // is aligned within the full width.
  const int cols = std::min(availCols, kMaxImageRows);
  // Starting at 1 and taking minimums rules out enlarging, and one factor for both sides keeps the
  // proportions. A 1200 by 600 image without hints, in 80 columns of 8 by 16 pixels, gets 640 /
  // 1200: 640 by 320 pixels, or 80 columns by 20 rows.
  double scale = 1;
  if (hintWidth > 0) scale = std::min(scale, static_cast<double>(hintWidth) / width);
  if (hintHeight > 0) scale = std::min(scale, static_cast<double>(hintHeight) / height);
  if (maxWidth > 0) scale = std::min(scale, static_cast<double>(maxWidth) / width);
  scale = std::min(scale, cols * cell.CellWidthPx / width);
  scale = std::min(scale, kMaxImageRows * cell.CellHeightPx / height);
  const double w = std::max(1.0, width * scale), h = std::max(1.0, height * scale);
  Placement p;
  // Whole cells shift the size a little: 100 by 100 pixels in 8 by 16 cells is 12.5 by 6.25, hence
  // 13 columns and 6 rows. The pixel size below is that of the cells, 104 by 96.
  p.Cols = std::clamp(static_cast<int>(std::lround(w / cell.CellWidthPx)), 1, cols);
  p.Rows = std::clamp(static_cast<int>(std::lround(h / cell.CellHeightPx)), 1, kMaxImageRows);
  p.PixelWidth = static_cast<int>(std::lround(cell.CellWidthPx * p.Cols));
  p.PixelHeight = static_cast<int>(std::lround(cell.CellHeightPx * p.Rows));
  // For 13 columns out of 80, centering gives an offset of 33 and right alignment 67.
  if (align == Align::Center) p.OffsetCols = (availCols - p.Cols) / 2;
  if (align == Align::Right) p.OffsetCols = availCols - p.Cols;
  p.OffsetCols = std::max(p.OffsetCols, 0);
  return {p, true};
}

}  // namespace lp::richmail
