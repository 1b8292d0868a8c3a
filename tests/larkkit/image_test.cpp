/*
 * Checks how an image becomes terminal text: either half-block cells, or the kitty graphics
 * protocol, which sends a PNG once and then places it through coloured placeholder characters.
 * Most tests go through draw(), which passes the environment and colour depth by hand, so the
 * terminal running the tests has no say. Ids, the record of images already sent and the pending
 * deletes live in state shared by the whole process, so the fixture clears it around each test. A
 * frame counts as sent only after ImageFrameWritten(), while the text entry points record that
 * themselves.
 */
#include <gtest/gtest.h>

#include <memory>

#include "base/base64.h"
#include "dashboard_fixture.h"
#include "support/testsupport.h"

namespace larkkit {
namespace {

using namespace larkkit::testing;
using internal::EnvLookup;

// The lookup keeps its own copy of the map and returns an empty string for an absent name, so
// unset and empty look the same.
EnvLookup envOf(std::map<std::string, std::string> vars) {
  return [vars](const char* name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

const EnvLookup kitty = envOf({{"TERM", "xterm-kitty"}});

size_t Occurrences(const std::string& s, std::string_view what) {
  size_t n = 0;
  // Advances by one character, so overlapping matches would count too.
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

std::shared_ptr<RGBAImage> solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  auto img = std::make_shared<RGBAImage>(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img->Set(x, y, r, g, b, a);
  return img;
}

// Random-looking pixels, so the PNG does not compress below a chunk.
std::shared_ptr<RGBAImage> noisy(int w, int h, uint32_t seed) {
  auto img = std::make_shared<RGBAImage>(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A linear congruential step; the unsigned arithmetic wraps by definition, and the same seed
      // gives the same pixels. The lowest byte, the least random one, is not used.
      seed = seed * 1664525u + 1013904223u;
      img->Set(x, y, static_cast<uint8_t>(seed >> 24), static_cast<uint8_t>(seed >> 16), static_cast<uint8_t>(seed >> 8));
    }
  return img;
}

class Images : public ::testing::Test {
 protected:
  // Numbering restarts at 1, which the tests with fixed ids rely on.
  void SetUp() override { internal::resetTransmissions(); }
  void TearDown() override { internal::resetTransmissions(); }
  Renderer r = trueColorRenderer();
  ImageFrame draw(const std::shared_ptr<const Image>& img, int w = 10, int h = 5, const EnvLookup& env = kitty,
                  tui::Profile p = tui::Profile::kTrueColor) {
    return internal::renderImageWith(r, img, w, h, env, p);
  }
};

TEST_F(Images, Fitting) {
  // 400 x 300 in 40 x 20 cells takes the full width and 40 * 300 / 400 / 2 = 15 rows. With only 10
  // rows the height decides: 10 * 2 * 400 / 300 is 26.7, so 27 columns. A very flat image keeps
  // one row, and an empty image or box gives 0 x 0.
  struct Case {
    ImageBounds b;
    int w, h;
    // Height of a cell divided by its width. The case with 99 expects the same size as with 2.
    double aspect;
    std::pair<int, int> want;
  } cases[] = {{{0, 0, 400, 300}, 40, 20, 2, {40, 15}}, {{0, 0, 400, 300}, 40, 10, 2, {27, 10}},
               {{0, 0, 100, 1}, 10, 10, 2, {10, 1}},    {{0, 0, 0, 5}, 10, 10, 2, {0, 0}},
               {{0, 0, 400, 300}, 40, 20, 99, {40, 15}}, {{0, 0, 10, 10}, 0, 5, 2, {0, 0}},
               {{5, 5, 15, 15}, 10, 10, 1, {10, 10}}};
  for (const auto& c : cases) EXPECT_EQ(internal::fitCells(c.b, c.w, c.h, c.aspect), c.want);
  // Column 1 of 2 starts at pixel 2 of 4, and the lower half of the only row starts at pixel 2 as
  // well.
  EXPECT_EQ(internal::halfCell({0, 0, 4, 4}, 2, 1, 1, 0, 1).MinX, 2);
  EXPECT_EQ(internal::halfCell({0, 0, 4, 4}, 2, 1, 1, 0, 1).MinY, 2);
  EXPECT_EQ(internal::halfCell({0, 0, 1, 1}, 3, 3, 2, 2, 1).MaxX, 1);  // clamped into the image
}

// Placeholders need kitty or ghostty, no tmux, and true colour, because the image id travels in a
// 24-bit foreground colour.
TEST_F(Images, ChoiceByTerminal) {
  struct Case {
    std::map<std::string, std::string> env;
    tui::Profile depth;
    bool placeholders;
  } cases[] = {{{{"KITTY_WINDOW_ID", "1"}}, tui::Profile::kTrueColor, true},
               {{{"TERM", "xterm-ghostty"}}, tui::Profile::kTrueColor, true},
               {{{"TERM_PROGRAM", "ghostty"}}, tui::Profile::kTrueColor, true},
               {{{"TERM", "xterm-kitty"}, {"TMUX", "/tmp/t,1,0"}}, tui::Profile::kTrueColor, false},
               {{{"TERM", "xterm-kitty"}}, tui::Profile::kANSI256, false},
               {{{"TERM", "xterm-256color"}}, tui::Profile::kTrueColor, false}};
  for (const auto& c : cases) EXPECT_EQ(internal::placeholderCells(envOf(c.env), c.depth), c.placeholders);

  auto img = solid(4, 4, 255, 0, 0);
  const std::string halves = draw(img, 4, 1, envOf({}), tui::Profile::kTrueColor).Text;
  // A square image in a 4 x 1 box is two cells wide (cells are twice as high as wide), centred.
  const std::string& bg = r.Styles.Workspace.Bg;
  EXPECT_EQ(halves, paint(" ", "", bg) + paint("▀", "#ff0000", "#ff0000") + paint("▀", "#ff0000", "#ff0000") + paint(" ", "", bg));
  EXPECT_EQ(draw(img, 4, 1, envOf({}), tui::Profile::kANSI).Text.find("\x1b_G"), std::string::npos);
  // The profile is global and must be put back below. EXPECT does not leave the test on failure,
  // so that line is reached.
  tui::SetColorProfile(tui::Profile::kAscii);
  EXPECT_EQ(draw(solid(4, 4, 255, 255, 255), 4, 1, envOf({}), tui::Profile::kAscii).Text, " @@ ");
  EXPECT_EQ(draw(solid(4, 4, 0, 0, 0, 0), 4, 1, envOf({}), tui::Profile::kAscii).Text, "    ");
  tui::SetColorProfile(tui::Profile::kTrueColor);
}

TEST_F(Images, TransparentImageShowsTheBackground) {
  const std::string bg = r.Styles.Workspace.Bg;
  const std::string out = draw(solid(2, 2, 255, 255, 255, 0), 1, 1, envOf({})).Text;
  // Full transparency leaves the background colour in both halves of the cell.
  EXPECT_EQ(out, paint("▀", bg, bg));
  // Half coverage lays the colour half over the background.
  auto half = internal::sampleRegion(*solid(2, 2, 255, 255, 255, 128), {0, 0, 2, 2}, {0, 0, 0});
  // White at alpha 128 over black gives 128.
  EXPECT_EQ(half[0], 128);
  // A narrowed image is centred with a margin and filled to the width.
  auto narrow = plainLines(draw(solid(10, 20, 9, 9, 9), 10, 5, envOf({})).Text);
  ASSERT_EQ(narrow.size(), 5u);
  // 10 x 20 pixels in five rows are 5 * 2 * 10 / 20 = 5 columns. The five spare cells split into
  // two on the left and three on the right.
  EXPECT_EQ(narrow[0], "  ▀▀▀▀▀   ");
}

TEST_F(Images, PlaceholdersCarryTheIdInTheirColour) {
  auto img = solid(20, 10, 1, 2, 3);
  ImageFrame first = draw(img, 10, 5);
  ASSERT_TRUE(first.Transmits);
  EXPECT_EQ(first.ID, 1u);
  // 20 x 10 pixels over ten columns need 2.5 rows, rounded to r=3.
  EXPECT_TRUE(first.Text.starts_with("\x1b_Gf=100,q=2,i=1,U=1,c=10,r=3,a=T;")) << first.Text.substr(0, 60);
  // The command ends with ESC and a backslash; the base64 data lies between the first semicolon
  // and that end.
  const size_t end = first.Text.find("\x1b\\");
  const std::string b64 = first.Text.substr(first.Text.find(';') + 1, end - first.Text.find(';') - 1);
  auto png = lp::Base64Decode(b64);
  ASSERT_TRUE(png.has_value());
  EXPECT_TRUE(png->starts_with("\x89PNG\r\n\x1a\n"));
  // The rows follow the command directly; each cell is the placeholder,
  // the row mark and the column mark, in the id colour #000001.
  const std::string rows = first.Text.substr(end + 2);
  // U+0305 marks index 0 and U+030D index 1, so the second cell is row 0, column 1.
  EXPECT_TRUE(rows.starts_with("\x1b[38;2;0;0;1m\U0010EEEE\u0305\u0305\U0010EEEE\u0305\u030D")) << rows.substr(0, 40);
  // The image has three rows, but the text is filled to the height of the box.
  EXPECT_EQ(lines(rows).size(), 5u);
  EXPECT_EQ(tui::Width(lines(rows)[0]), 10);
}

TEST_F(Images, ImageCountsAsSentOnlyOnceWritten) {
  auto img = solid(8, 8, 10, 20, 30);
  ImageFrame a = draw(img);
  EXPECT_TRUE(a.Transmits);
  // Not yet written: the next frame sends the data again, under the same id.
  ImageFrame b = draw(img);
  EXPECT_TRUE(b.Transmits);
  EXPECT_EQ(b.ID, a.ID);
  // Only this call marks the data as sent. Without it the next draw would transmit again.
  ImageFrameWritten(b);
  ImageFrame c = draw(img);
  EXPECT_FALSE(c.Transmits);
  EXPECT_EQ(c.ID, a.ID);
  EXPECT_EQ(c.Text.find("\x1b_G"), std::string::npos);
  // Identical pixels in another object reuse the id and are not sent again.
  ImageFrame copy = draw(solid(8, 8, 10, 20, 30));
  EXPECT_EQ(copy.ID, a.ID);
  EXPECT_FALSE(copy.Transmits);
  // One step in one channel makes it a different image with the next id.
  EXPECT_EQ(draw(solid(8, 8, 10, 20, 31)).ID, a.ID + 1);
}

TEST_F(Images, EvictedImagesAreDeletedFromTheTerminal) {
  std::vector<std::shared_ptr<RGBAImage>> imgs;
  // The store holds 32 images, so the last round is the first to evict.
  for (int i = 0; i < 33; ++i) {
    imgs.push_back(solid(4, 4, static_cast<uint8_t>(i), 0, 0));
    ImageFrame f = draw(imgs.back());
    EXPECT_EQ(f.ID, static_cast<uint32_t>(i + 1));
    if (i < 32) {
      EXPECT_TRUE(f.Deleted.empty());
      ImageFrameWritten(f);
    } else {
      // The 33rd image pushed out the first: its id is deleted first thing.
      EXPECT_EQ(f.Deleted, std::vector<uint32_t>{1});
      EXPECT_TRUE(f.Text.starts_with("\x1b_Ga=d,d=I,i=1,q=2\x1b\\\x1b_Gf=100")) << f.Text.substr(0, 40);
      // Until a frame carrying the delete is written, later frames repeat it.
      EXPECT_EQ(draw(imgs[5]).Deleted, std::vector<uint32_t>{1});
      ImageFrameWritten(f);
    }
  }
  EXPECT_TRUE(draw(imgs[5]).Deleted.empty());
  // The evicted image comes back under a new id and is sent again.
  ImageFrame back = draw(imgs[0]);
  // Ids are not reused: 33 are taken, so the returning image gets 34 and pushes out id 2.
  EXPECT_EQ(back.ID, 34u);
  EXPECT_TRUE(back.Transmits);
  EXPECT_EQ(back.Deleted, std::vector<uint32_t>{2});
}

TEST_F(Images, RenderImageSendsEachImageOnceAndItsDeletesOnce) {
  // This entry records the image as sent when it returns its text, so no ImageFrameWritten() is
  // needed between the calls.
  auto text = [&](const std::shared_ptr<const Image>& img) {
    return internal::renderImageTextWith(r, img, 10, 5, kitty, tui::Profile::kTrueColor);
  };
  std::vector<std::shared_ptr<RGBAImage>> imgs;
  for (int i = 0; i < 41; ++i) imgs.push_back(solid(4, 4, static_cast<uint8_t>(i), 1, 2));
  EXPECT_EQ(Occurrences(text(imgs[0]), "\x1b_Gf=100"), 1u);
  EXPECT_EQ(Occurrences(text(imgs[0]), "\x1b_G"), 0u) << "drawn again: placeholders only";
  size_t deletes = 0;
  for (int i = 1; i < 41; ++i) {
    std::string t = text(imgs[static_cast<size_t>(i)]);
    EXPECT_EQ(Occurrences(t, "\x1b_Gf=100"), 1u) << i;
    deletes += Occurrences(t, "\x1b_Ga=d");
    EXPECT_LE(Occurrences(t, "\x1b_Ga=d"), 1u) << "one eviction per new image at most: " << i;
    EXPECT_EQ(Occurrences(text(imgs[static_cast<size_t>(i)]), "\x1b_G"), 0u) << i;
  }
  // 41 images minus the 32 that stay make nine.
  EXPECT_EQ(deletes, 9u) << "the nine evicted images, each deleted once";
}

TEST_F(Images, UnwrittenFramesKeepABoundedDeleteList) {
  ImageFrame last;
  // None of these frames is written. The 200 images leave 168 evicted, and the pending list keeps
  // the last 32 of them, ids 137 to 168.
  for (int i = 0; i < 200; ++i) last = draw(solid(2, 2, static_cast<uint8_t>(i), static_cast<uint8_t>(i / 256), 9));
  EXPECT_EQ(last.Deleted.size(), 32u);
  EXPECT_EQ(last.Deleted.back(), 168u) << "the most recent evictions are kept";
  EXPECT_EQ(Occurrences(last.Text, "\x1b_Ga=d"), 32u);
}

TEST_F(Images, LargeImagesAreSentInChunks) {
  const std::string png = EncodePNG(*noisy(64, 64, 7));
  const std::string b64 = lp::Base64Encode(png);
  // More than three full chunks, so a first, a middle and a last one all occur.
  ASSERT_GT(b64.size(), 3 * 4096u);
  const std::string cmds = internal::kittyTransmit(png, 9, 10, 5);
  std::string joined;
  size_t at = 0, chunks = 0;
  while (at < cmds.size()) {
    ASSERT_EQ(cmds.compare(at, 3, "\x1b_G"), 0);
    const size_t semi = cmds.find(';', at), end = cmds.find("\x1b\\", at);
    const std::string keys = cmds.substr(at + 3, semi - at - 3), data = cmds.substr(semi + 1, end - semi - 1);
    EXPECT_LE(data.size(), 4096u);
    // The last chunk is the one whose terminator ends the string.
    const bool last = end + 2 == cmds.size();
    // Only the first chunk carries the image keys. The following ones have just q and m, where m=1
    // announces more data and m=0 ends it.
    if (chunks == 0) EXPECT_EQ(keys, "f=100,q=2,i=9,U=1,c=10,r=5,a=T,m=1");
    else EXPECT_EQ(keys, last ? "q=2,m=0" : "q=2,m=1");
    joined += data;
    ++chunks;
    at = end + 2;
  }
  // Adding 4095 before the division rounds up, so a partly filled chunk counts.
  EXPECT_EQ(chunks, (b64.size() + 4095) / 4096);
  EXPECT_EQ(joined, b64);
  // A small image fits one command without the chunk key.
  EXPECT_EQ(internal::kittyTransmit("x", 1, 1, 1), "\x1b_Gf=100,q=2,i=1,U=1,c=1,r=1,a=T;eA==\x1b\\");
}

// The public entry reads the terminal from the environment and the colour
// depth from the platform: kitty gets the image once, others get cells.
TEST_F(Images, RenderImageReadsTheTerminalFromTheEnvironment) {
  const tui::Profile before = tui::ColorProfile();
  tui::SetColorProfile(tui::Profile::kTrueColor);
  // Emptied so that the terminal the tests run in cannot decide the outcome; TERM alone does, in
  // the two blocks below.
  lp::test::ScopedEnv tmux("TMUX", ""), window("KITTY_WINDOW_ID", ""), program("TERM_PROGRAM", "");
  auto img = solid(4, 4, 200, 10, 10);
  {
    lp::test::ScopedEnv term("TERM", "xterm-kitty");
    EXPECT_EQ(Occurrences(r.RenderImage(img, 10, 5), "\x1b_Gf=100"), 1u);
    EXPECT_EQ(Occurrences(r.RenderImage(img, 10, 5), "\x1b_G"), 0u) << "sent once, then placed";
  }
  {
    lp::test::ScopedEnv term("TERM", "xterm-256color");
    const std::string cells = r.RenderImage(solid(4, 4, 1, 2, 3), 10, 5);
    EXPECT_EQ(cells.find("\x1b_G"), std::string::npos) << "no graphics outside kitty";
    // The search text leaves out the leading 38 or 48, so it matches the colour as foreground or
    // as background.
    EXPECT_NE(cells.find("2;1;2;3m"), std::string::npos) << "drawn in its colour";
  }
  tui::SetColorProfile(before);
}

TEST_F(Images, NothingToDraw) {
  EXPECT_EQ(r.RenderImage(nullptr, 10, 10), "");
  // An image without pixels, like a box without columns below, gives empty text and so no graphics
  // command.
  EXPECT_EQ(draw(solid(0, 0, 0, 0, 0)).Text, "");
  EXPECT_EQ(draw(solid(4, 4, 0, 0, 0), 0, 4).Text, "");
}

}  // namespace
}  // namespace larkkit
