/*
 * Exercises the image path of a mail body from HTML to terminal cells: collecting img tags into a
 * manifest, classifying their sources, finding the bytes among the mail's own parts, decoding them
 * under limits, and fitting the picture to a column count. The stages are tested one by one, with
 * ParseSource preparing the input that ResolveEmbedded takes. Two builders supply the PNG data:
 * one gives a file that decodes, the other a file whose size can be read but whose pixels cannot.
 * That second kind shows that limits are applied before pixels are decoded.
 */
#include "richmail/images.h"

#include <webp/encode.h>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "support/status.h"

using lp::test::FailsWith;

namespace lp::richmail {
namespace {

std::string pngOf(int w, int h) {
  larkkit::RGBAImage img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.Set(x, y, 200, 10, 10);
  return larkkit::EncodePNG(img);
}

// A PNG signature and header chunk only: the size reads, the pixels do not.
std::string pngHeaderOnly(std::uint32_t w, std::uint32_t h) {
  std::string s = "\x89PNG\r\n\x1a\n";
  // The explicit lengths matter because a string built from a bare literal would stop at its first
  // zero byte. The length 0x0d is 13: two sizes of 4 bytes plus the 5 bytes added after them.
  s += std::string("\0\0\0\x0d", 4) + "IHDR";
  // PNG stores integers with the high byte first, so 13000 (0x32c8) is written as 00 00 32 c8.
  for (std::uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
  s += std::string("\x08\x06\0\0\0", 5) + std::string(4, '\0');
  return s;
}

// The returned reference points at the manifest held by keep, so it is valid only while keep holds
// it. Handing doc back as well lets a caller check the attributes that extraction wrote on the
// nodes.
Manifest& manifestOf(std::string_view html, std::unique_ptr<Manifest>& keep, Document& doc) {
  doc = *ParseHTML(html);
  keep = ExtractImages(doc.Root.get());
  return *keep;
}

TEST(RichmailImages, ExtractionTagsEveryImageAndReadsItsHints) {
  Document doc;
  std::unique_ptr<Manifest> keep;
  auto& m = manifestOf(
      "<img src=x data-larkpost-image=9 alt='Diagram of the network' width=300>"
      "<table><tr><td align=center><p><img src='cid:<Logo@X>' alt='Company Logo'></p></td></tr></table>"
      "<div align=center><div><div><p><img alt=a src=//cdn.example.com/a.png style='width: 300px !important'></p>"
      "</div></div></div>"
      "<a href='HTTPS://Example.com/Go'><img src=http://x.test/p.gif width=1px height=600 alt=p></a>"
      "<pre><img alt=\"Image\" width=50%></pre>"
      "<img title='Tit\tle ' style='height:40px;max-width:200px'>",
      keep, doc);
  ASSERT_EQ(m.Images.size(), 6u);
  std::vector<Node*> imgs;
  for (Node* n : Elements(*doc.Root))
    if (n->isElement("img")) imgs.push_back(n);
  // The first tag arrives carrying index 9 and must now read 0: an index already present in the
  // mail is overwritten, so the attribute matches the position in Images.
  for (size_t i = 0; i < imgs.size(); ++i) EXPECT_EQ(imgs[i]->attrOr("data-larkpost-image"), std::to_string(i));

  const Image& first = m.Images[0];
  EXPECT_EQ(first.HintWidth, 300);
  EXPECT_FALSE(first.Decorative);
  EXPECT_EQ(first.Source.Kind, SourceKind::Unknown);
  EXPECT_EQ(first.Align, Align::Left);

  const Image& logo = m.Images[1];
  EXPECT_EQ(logo.Source.Kind, SourceKind::CID);
  EXPECT_EQ(logo.Source.CID, "Logo@X");
  EXPECT_TRUE(logo.Decorative);
  EXPECT_EQ(logo.Align, Align::Center);  // the cell is the grandparent

  const Image& deep = m.Images[2];
  EXPECT_EQ(deep.Align, Align::Left);  // four levels up does not count
  // This hint comes from the style, where the trailing !important must not spoil the number.
  EXPECT_EQ(deep.HintWidth, 300);
  EXPECT_EQ(deep.Source.Kind, SourceKind::Remote);
  EXPECT_EQ(deep.Source.URL, "https://cdn.example.com/a.png");

  const Image& pixel = m.Images[3];
  // A width of one pixel is enough to count as tracking, even with a height of 600.
  EXPECT_TRUE(pixel.Tracking);
  EXPECT_EQ(pixel.Link, "HTTPS://Example.com/Go");
  EXPECT_FALSE(pixel.renderableCandidate());

  const Image& pre = m.Images[4];
  EXPECT_TRUE(pre.InFormatted);
  EXPECT_TRUE(pre.Decorative);
  // A percentage says nothing about pixels, so width=50% leaves the hint at 0 instead of 50.
  EXPECT_EQ(pre.HintWidth, 0);

  const Image& titled = m.Images[5];
  // With no alt, the label falls back to the title, whose tab became a space and whose trailing
  // blank was trimmed.
  EXPECT_EQ(titled.Title, "Tit le");
  EXPECT_EQ(titled.Label(), "Tit le");
  EXPECT_EQ(titled.HintHeight, 40);
  EXPECT_EQ(titled.MaxWidth, 200);
  EXPECT_TRUE(m.HasMeaningfulImageContent());  // the remote one
  EXPECT_EQ(m.ByIndex.at(2)->Source.URL, deep.Source.URL);
  EXPECT_TRUE(ExtractImages(nullptr)->Images.empty());
  // CR and tab turn into spaces, other control characters vanish (including the two-byte U+009B),
  // and the no-break space stays. The literals are split because a hex escape would otherwise
  // swallow a following b, e or f as another digit.
  EXPECT_EQ(stripControl("a\x01" "b\rc\td\x7f\xc2\x9b" "e\xc2\xa0" "f"), "ab c de\xc2\xa0" "f");
}

TEST(RichmailImages, DecorativeLabels) {
  for (std::string_view t : {"", "  ", "IMAGE", "Company Logo", "commentor avatar 3", "Share icon",
                             "123e4567-e89b-12d3-a456-426614174000"})
    EXPECT_TRUE(IsDecorativeImageAlt(t)) << t;
  // "Images of the week" begins like a decorative label but is a real description, so matching on
  // a prefix alone would fail here.
  for (std::string_view t : {"Diagram of the network", "Images of the week", "A photo"})
    EXPECT_FALSE(IsDecorativeImageAlt(t)) << t;
}

TEST(RichmailImages, SourcesOfEveryKind) {
  const std::string png = pngOf(2, 2);
  std::string b64 = Base64Encode(png);
  std::string unpadded = b64;
  while (unpadded.ends_with("=")) unpadded.pop_back();
  // Makes sure the encoded PNG really ends in padding; without it the padded and unpadded cases
  // below would be the same input.
  ASSERT_NE(unpadded, b64);
  struct Case {
    std::string src;
    SourceKind kind;
    std::string field;  // CID, URL or data, by kind
  };
  // One byte over 4 MiB once decoded, which must be refused although the media type and the
  // encoding are fine.
  const std::string big = Base64Encode(std::string((4u << 20) + 1, 'a'));
  // In the GIF case %00 becomes a zero byte while the malformed %zz stays as text, giving 6 + 1 +
  // 3 = 10 bytes. Remote hosts are lowercased, but the path keeps its case, as in X.png.
  const Case cases[] = {
      {" cid: <Part.1@Example> ", SourceKind::CID, "Part.1@Example"},
      {"cid:", SourceKind::Unknown, ""},
      {"data:image/png;base64," + b64, SourceKind::Data, png},
      {"data:image/png;base64," + unpadded, SourceKind::Data, png},
      {"data:image/gif,GIF89a%00%zz", SourceKind::Data, std::string("GIF89a\0%zz", 10)},
      {"data:;base64," + b64, SourceKind::Unknown, ""},
      {"data:image/png;base64,", SourceKind::Unknown, ""},
      {"data:text/html,<b>", SourceKind::Unknown, ""},
      {"data:image/png;base64," + big, SourceKind::Unknown, ""},
      {"//cdn.example.com/x.png", SourceKind::Remote, "https://cdn.example.com/x.png"},
      {"HTTPS://CDN.Example.com/X.png", SourceKind::Remote, "https://cdn.example.com/X.png"},
      {"http:///nohost.png", SourceKind::Unknown, ""},
      {"images/x.png", SourceKind::Unknown, ""},
  };
  for (const auto& c : cases) {
    ImageSource s = ParseSource(c.src);
    EXPECT_EQ(s.Kind, c.kind) << c.src.substr(0, 60);
    // An Unknown source has no field to look at, so c.field is compared with itself and only the
    // kind is tested.
    const std::string& got = c.kind == SourceKind::CID      ? s.CID
                             : c.kind == SourceKind::Remote ? s.URL
                             : c.kind == SourceKind::Data   ? s.Data
                                                            : c.field;
    EXPECT_EQ(got, c.field) << c.src.substr(0, 60);
  }
  EXPECT_EQ(ParseSource("images/x.png").Raw, "images/x.png");
}

TEST(RichmailImages, ResolvesFromThePartsWithinTheLimits) {
  auto png = std::make_shared<const std::string>(pngOf(3, 2));
  auto wide = std::make_shared<const std::string>(pngHeaderOnly(13000, 10));
  auto huge = std::make_shared<const std::string>(pngHeaderOnly(7000, 7000));
  auto corrupt = std::make_shared<const std::string>(pngHeaderOnly(4, 4));
  auto store = NewPartStore({
      {"<Logo@Example.COM>", "", "image/png", png},
      {"", "https://cdn.example.com/banner.png", "image/png", png},
      {"", "loc-only", "image/png", png},
      {"wide", "", "image/png", wide},
      {"huge", "", "image/png", huge},
      {"bad", "", "image/png", corrupt},
      {"<logo@example.com>", "", "image/png", corrupt},  // the first part with a key wins
  });
  // Seven parts go in and six are kept, because content IDs match without regard to case or angle
  // brackets.
  EXPECT_EQ(store->Len(), 6u);
  // The shared PNG counts once for each of its three parts, while the dropped duplicate adds
  // nothing to the total.
  EXPECT_EQ(store->ByteSize(), static_cast<int64_t>(png->size() * 3 + wide->size() + huge->size() + corrupt->size()));
  EXPECT_TRUE(store->HasLocation("cid:loc-only"));

  auto resolve = [&](std::string src) {
    Image img;
    img.Source = ParseSource(src);
    return ResolveEmbedded(store.get(), ReaderLimits(), img);
  };
  Resolved ok = resolve("cid:LOGO@example.com");
  ASSERT_EQ(ok.Status, ResolveStatus::OK);
  EXPECT_EQ(ok.Decoded.Format, "png");
  EXPECT_EQ(ok.Decoded.Width, 3);
  EXPECT_EQ(ok.Decoded.Height, 2);
  EXPECT_EQ(resolve("cid:loc-only").Status, ResolveStatus::OK);
  EXPECT_EQ(resolve("https://cdn.example.com/banner.png").Status, ResolveStatus::OK);
  EXPECT_EQ(resolve("https://cdn.example.com/other.png").Status, ResolveStatus::Blocked);
  EXPECT_EQ(resolve("https://cdn.example.com/other.png").Reason, "remote image blocked");
  EXPECT_EQ(resolve("cid:nothere").Reason, "embedded image not found");
  EXPECT_EQ(resolve("relative.png").Status, ResolveStatus::Unsupported);
  // Both files lack pixels, yet they report TooLarge and not "unreadable image", so the size check
  // must come first. The 4x4 file below passes that check and fails on its pixels.
  EXPECT_EQ(resolve("cid:wide").Status, ResolveStatus::TooLarge);
  EXPECT_EQ(resolve("cid:huge").Status, ResolveStatus::TooLarge);
  EXPECT_EQ(resolve("cid:bad").Reason, "unreadable image");
  EXPECT_EQ(resolve("data:image/png;base64," + Base64Encode(*png)).Status, ResolveStatus::OK);
  Image none;
  none.Source = ParseSource("cid:x");
  EXPECT_EQ(ResolveEmbedded(nullptr, {}, none).Status, ResolveStatus::Missing);
}

TEST(RichmailImages, DecodeChecksLimitsBeforePixels) {
  EXPECT_THAT(Decode("", {}), FailsWith(ErrUnsupportedData));
  EXPECT_THAT(Decode("not an image", {}), FailsWith(ErrUnsupportedData));
  std::string png = pngOf(10, 10);
  // The limits are bytes, total pixels and longest side, in that order. A 10x10 image has 100
  // pixels and so breaks a limit of 99, and its side of 10 breaks a limit of 9. A byte limit of 0
  // means no limit.
  EXPECT_THAT(Decode(png, {static_cast<int64_t>(png.size()) - 1, 0, 0}), FailsWith(ErrSizeLimit));
  EXPECT_THAT(Decode(png, {0, 99, 0}), FailsWith(ErrDimensionLimit));
  EXPECT_THAT(Decode(png, {0, 0, 9}), FailsWith(ErrDimensionLimit));
  EXPECT_THAT(Decode(pngHeaderOnly(4, 4), {}), FailsWith(ErrDecodeFailed));

  std::vector<std::uint8_t> rgba(5 * 4 * 4, 128);
  std::uint8_t* out = nullptr;
  size_t n = WebPEncodeLosslessRGBA(rgba.data(), 5, 4, 5 * 4, &out);
  ASSERT_GT(n, 0u);
  // The encoder's buffer must be copied before WebPFree releases it.
  std::string webp(reinterpret_cast<char*>(out), n);
  WebPFree(out);
  auto d = Decode(webp, ReaderLimits());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Format, "webp");
  EXPECT_EQ(d->Width, 5);
  EXPECT_EQ(d->Image->Bounds().Height(), 4);
}

TEST(RichmailImages, LayoutInCells) {
  struct Case {
    int w, h, hintW, hintH, maxW;
    Align align;
    int avail;
    Placement want;
  };
  // A cell counts as 8 by 16 pixels. In the second case a maximum width of 400 gives 50 columns,
  // the height of 200 is 12.5 rows and rounds to 13 (208 pixels), and centring leaves (100 - 50) /
  // 2 = 25 columns. In the third, 100 / 8 rounds up to 13 columns, and right alignment leaves 80 -
  // 13 = 67.
  const Case cases[] = {
      {1600, 800, 0, 0, 0, Align::Left, 80, {80, 20, 0, 640, 320}},
      {1600, 800, 0, 0, 400, Align::Center, 100, {50, 13, 25, 400, 208}},
      {100, 50, 0, 0, 0, Align::Right, 80, {13, 3, 67, 104, 48}},
      // Rows and columns stay within what the graphics layer can number.
      {10, 100000, 0, 0, 0, Align::Left, 80, {1, kMaxImageRows, 0, 8, kMaxImageRows * 16}},
      {100000, 10, 0, 0, 0, Align::Left, 400, {kMaxImageRows, 1, 0, kMaxImageRows * 8, 16}},
  };
  for (const auto& c : cases) {
    auto [p, ok] = Layout(c.w, c.h, c.hintW, c.hintH, c.maxW, c.align, c.avail, {});
    ASSERT_TRUE(ok);
    EXPECT_EQ(p.Cols, c.want.Cols) << c.w << "x" << c.h;
    EXPECT_EQ(p.Rows, c.want.Rows) << c.w << "x" << c.h;
    EXPECT_EQ(p.OffsetCols, c.want.OffsetCols) << c.w << "x" << c.h;
    EXPECT_EQ(p.PixelWidth, c.want.PixelWidth) << c.w << "x" << c.h;
    EXPECT_EQ(p.PixelHeight, c.want.PixelHeight) << c.w << "x" << c.h;
  }
  // An image without width, or a pane without columns, yields no placement; the flag in second
  // reports that.
  EXPECT_FALSE(Layout(0, 10, 0, 0, 0, Align::Left, 80, {}).second);
  EXPECT_FALSE(Layout(10, 10, 0, 0, 0, Align::Left, 0, {}).second);
}

}  // namespace
}  // namespace lp::richmail
