/*
 * Checks how terminal images are chosen, numbered, encoded and probed for. Detection runs on
 * made-up environments, so the terminal running the tests has no influence. The Kitty tests
 * compare exact escape sequences and decode the uploaded picture again, while the id tests run an
 * allocator through its whole range. The probe is tested twice: its reply parser on fixed bytes,
 * and the full exchange over a pty with a thread playing the terminal.
 */
#include "termimage/termimage.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/utf8.h"
#include "support/status.h"

namespace lp::termimage {
namespace {

// The lookup owns its copy of the map, so it may outlive the argument. A missing name gives an
// empty string, which makes unset and empty the same to the code under test.
EnvLookup envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
}

TEST(TermImageDetect, ProtocolFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    Protocol want;
  };
  // The rows pin down precedence. The setting is trimmed and its case ignored, and it beats the
  // terminal's own variables: KiTTy wins over WezTerm, off wins over xterm-kitty. With auto,
  // detection goes by the terminal. A foot or WezTerm sign wins over KITTY_WINDOW_ID, which a
  // terminal started from inside kitty can inherit.
  const Case cases[] = {
      {{{"LARKPOST_IMAGE_PROTOCOL", "  KiTTy "}, {"TERM_PROGRAM", "WezTerm"}}, Protocol::Kitty},
      {{{"LARKPOST_IMAGE_PROTOCOL", "off"}, {"TERM", "xterm-kitty"}}, Protocol::None},
      {{{"LARKPOST_IMAGE_PROTOCOL", "yes"}, {"TERM", "xterm-kitty"}}, Protocol::Kitty},
      {{{"LARKPOST_IMAGE_PROTOCOL", "auto"}, {"TERM", "xterm-256color"}}, Protocol::None},
      {{{"TERM", "xterm-kitty"}}, Protocol::Kitty},
      {{{"TERM", "foot-extra"}, {"KITTY_WINDOW_ID", "1"}}, Protocol::None},
      {{{"TERM", "xterm-256color"}, {"TERM_PROGRAM", "ghostty"}}, Protocol::Kitty},
      {{{"TERM", "dumb"}, {"TERM_PROGRAM", "ghostty"}}, Protocol::None},
      {{{"TERM", "xterm-256color"}, {"WEZTERM_PANE", "3"}, {"KITTY_WINDOW_ID", "1"}}, Protocol::None},
      {{{"TERM", "xterm-256color"}, {"HERDR_ENV", "1"}}, Protocol::Kitty},
      {{{"TERM", "rio"}}, Protocol::Kitty},
      {{{"TERM", "xterm-256color"}}, Protocol::None},
      {{}, Protocol::None},
  };
  for (const auto& c : cases) {
    std::string label;
    // The label spells out the environment, so a failure shows which row it came from.
    for (auto& [k, v] : c.env) label += k + "=" + v + " ";
    EXPECT_EQ(DetectProtocol(envOf(c.env)), c.want) << label;
  }
  EXPECT_TRUE(detectTrueColor(envOf({{"COLORTERM", "TrueColor"}})));
  EXPECT_TRUE(detectTrueColor(envOf({{"TERM_PROGRAM", "iTerm.app"}})));
  EXPECT_TRUE(detectTrueColor(envOf({{"TERM", "xterm-direct"}})));
  EXPECT_FALSE(detectTrueColor(envOf({{"TERM", "xterm-256color"}})));
  EXPECT_EQ(String(Protocol::Kitty), "kitty");
  // A value without a name of its own falls back to none.
  EXPECT_EQ(String(static_cast<Protocol>(7)), "none");
}

TEST(TermImageDetect, ProbeIsSkippedWhenTheEnvironmentDecides) {
  EXPECT_TRUE(probeEligible(envOf({{"TERM", "xterm-256color"}})));
  // An explicit auto suppresses the probe, whereas the blank setting on the next line counts as
  // not set and leaves it allowed.
  EXPECT_FALSE(probeEligible(envOf({{"TERM", "xterm-256color"}, {"LARKPOST_IMAGE_PROTOCOL", "auto"}})));
  EXPECT_TRUE(probeEligible(envOf({{"TERM", "xterm-256color"}, {"LARKPOST_IMAGE_PROTOCOL", " "}})));
  EXPECT_FALSE(probeEligible(envOf({{"TERM", "xterm-kitty"}})));
  EXPECT_FALSE(probeEligible(envOf({{"TERM", "foot"}})));
  // Without TERM there is no probe either.
  EXPECT_FALSE(probeEligible(envOf({})));
  EXPECT_FALSE(probeEligible(envOf({{"TERM", "xterm"}, {"WEZTERM_EXECUTABLE", "/usr/bin/wezterm"}})));
  // Under a multiplexer the query would land in the pane title.
  EXPECT_FALSE(probeEligible(envOf({{"TERM", "tmux-256color"}})));
  EXPECT_FALSE(probeEligible(envOf({{"TERM", "screen-256color"}})));
  EXPECT_FALSE(probeEligible(envOf({{"TERM", "xterm-256color"}, {"TMUX", "/tmp/tmux-0/default,1,0"}})));
  EXPECT_FALSE(probeEligible(envOf({{"TERM", "xterm-256color"}, {"STY", "123.pts-0.host"}})));
}

TEST(TermImageIDs, AllocatorCyclesLowBytesAndNeverRepeatsALiveID) {
  IDAllocator a(0);
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 256; ++i) ids.push_back(a.Next());
  EXPECT_EQ(ids[0], MakeID(1, 0));
  // The first part runs from 1 to 255 and skips 0, so the 255th id is (255, 0) and the 256th
  // carries into the second part as (1, 1).
  EXPECT_EQ(idParts(ids[254]), std::make_pair(std::uint8_t{255}, std::uint8_t{0}));
  EXPECT_EQ(idParts(ids[255]), std::make_pair(std::uint8_t{1}, std::uint8_t{1}));
  for (auto id : ids) EXPECT_NE(idParts(id).first, 0);

  // Once the counter wraps, an id still shown is skipped; a released one is
  // handed out again.
  IDAllocator b(255);
  std::uint32_t first = b.Next();
  // There are 255 * 256 = 65280 ids. The first call and these 65279 use each once, and all but the
  // first are released, so the call after the loop comes round to the id still held and must pass
  // over it.
  for (int i = 1; i < 255 * 256; ++i) {
    std::uint32_t id = b.Next();
    if (id != first) b.Release(id);
  }
  EXPECT_NE(b.Next(), first);
  b.Release(first);
  // The constructor's argument is the second part at which counting starts.
  IDAllocator c(3);
  EXPECT_EQ(idParts(c.Next()).second, 3);
}

// The picture is not one colour: two channels follow x and y and the third stays 90. The casts
// wrap at 256, so x = 300 gives 44.
std::shared_ptr<const larkkit::RGBAImage> solid(int w, int h) {
  auto img = std::make_shared<larkkit::RGBAImage>(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img->Set(x, y, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 90);
  return img;
}

TEST(TermImageKitty, TransmitSendsTheScaledPNGWithItsPlacement) {
  KittyBackend k = NewKittyBackend({Protocol::Kitty, true, {8, 16}});
  auto img = solid(40, 20);
  // The grid and the id are checked first.
  EXPECT_FALSE(k.Transmit(7, img.get(), 0, 1, 8, 16).second);
  // One column more than the 297 marks that number rows and columns.
  EXPECT_FALSE(k.Transmit(7, img.get(), 298, 1, 8, 16).second);
  // An id whose low part is 0 is refused, although the id as a whole is not 0.
  EXPECT_FALSE(k.Transmit(MakeID(0, 3), img.get(), 2, 1, 8, 16).second);
  EXPECT_FALSE(k.Transmit(7, nullptr, 2, 1, 8, 16).second);

  // The last two arguments are the pixel size of the whole placement, not of one cell: 2 columns
  // of 8 by 1 row of 16 make 16 by 16.
  auto [bytes, ok] = k.Transmit(MakeID(7, 2), img.get(), 2, 1, 16, 16);
  ASSERT_TRUE(ok);
  // The id is 2 * 16777216 + 7 = 33554439, the second part being the top byte. m=0 already in the
  // first header means the picture fits in one chunk.
  const std::string head = "\x1b_Ga=T,f=100,i=33554439,U=1,c=2,r=1,q=2,m=0;";
  ASSERT_TRUE(bytes.starts_with(head));
  ASSERT_TRUE(bytes.ends_with("\x1b\\"));
  // Takes off the header and the two-byte terminator, leaving only base64. The strict decoder
  // would reject a second chunk's header in between.
  auto png = Base64DecodeStrict(std::string_view(bytes).substr(head.size(), bytes.size() - head.size() - 2));
  ASSERT_OK(png);
  auto decoded = richmail::Decode(*png, {});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->Format, "png");
  // Wider than the placement: redrawn at exactly its size.
  EXPECT_EQ(decoded->Width, 16);
  EXPECT_EQ(decoded->Height, 16);
}

TEST(TermImageKitty, OnlyLargerImagesAreRedrawnForUpload) {
  auto big = scaleForUpload(solid(1000, 500), 400, 200);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->Bounds().Width(), 400);
  EXPECT_EQ(big->Bounds().Height(), 200);
  auto small = solid(300, 100);
  // Compares pointers: an image that fits comes back as the same object, not as an equal copy.
  EXPECT_EQ(scaleForUpload(small, 400, 200), small);
  // With a zero dimension there is no size to scale to, so the image is left alone.
  EXPECT_EQ(scaleForUpload(small, 0, 200), small);
  // Taller than the placement only: redrawn at the placement's size.
  auto tall = scaleForUpload(solid(100, 300), 400, 200);
  // The width grows from 100 to 400 while the height shrinks from 300 to 200, so proportions are
  // not kept here.
  EXPECT_EQ(tall->Bounds().Width(), 400);
  EXPECT_EQ(tall->Bounds().Height(), 200);
}

TEST(TermImageKitty, UploadChunksOf4096Characters) {
  // 3072 bytes are exactly 4096 base64 characters: one chunk.
  std::string one(3072, 'x');
  EXPECT_EQ(kittyUpload(one, "i=1"), "\x1b_Gi=1,m=0;" + Base64Encode(one) + "\x1b\\");
  // 3075 bytes are 1025 groups of three, hence 4100 characters: a full chunk and 4 left over.
  std::string two(3075, 'y');
  std::string b64 = Base64Encode(two);
  ASSERT_EQ(b64.size(), 4100u);
  // Only the first chunk carries the control keys; m=1 announces more and m=0 ends the upload.
  EXPECT_EQ(kittyUpload(two, "i=1"),
            "\x1b_Gi=1,m=1;" + b64.substr(0, 4096) + "\x1b\\" + "\x1b_Gm=0;" + b64.substr(4096) + "\x1b\\");
}

TEST(TermImageKitty, PlaceholderRowsAndDelete) {
  KittyBackend k({Protocol::Kitty, true, {}});
  const auto& marks = larkkit::PlaceholderDiacritics();
  ASSERT_EQ(marks.size(), 297u);
  EXPECT_EQ(marks.front(), U'\u0305');
  EXPECT_EQ(marks.back(), U'\U0001D244');
  auto rows = k.PlaceholderRows(MakeID(7, 2), 3, 2);
  ASSERT_EQ(rows.size(), 2u);
  for (int r = 0; r < 2; ++r) {
    // The low part of the id, 7, travels as the foreground colour from the 256-colour palette.
    std::string want = "\x1b[38;5;7m";
    // Each cell is the placeholder followed by marks for its row, its column and the id's top
    // byte, here 2.
    for (int c = 0; c < 3; ++c)
      want += "\U0010EEEE" + EncodeRune(marks[static_cast<size_t>(r)]) + EncodeRune(marks[static_cast<size_t>(c)]) +
              EncodeRune(marks[2]);
    want += "\x1b[39m";
    EXPECT_EQ(rows[static_cast<size_t>(r)], want) << r;
  }
  EXPECT_TRUE(k.PlaceholderRows(MakeID(0, 2), 3, 2).empty());
  EXPECT_TRUE(k.PlaceholderRows(7, 298, 2).empty());
  // 1 * 16777216 + 9 = 16777225.
  EXPECT_EQ(k.Delete(MakeID(9, 1)), "\x1b_Ga=d,d=I,i=16777225,q=2\x1b\\");
  EXPECT_EQ(k.Delete(MakeID(0, 1)), "");

  auto none = New({});
  EXPECT_FALSE(none->capabilities().GraphicsEnabled());
  EXPECT_FALSE(none->Transmit(7, solid(2, 2).get(), 1, 1, 8, 16).second);
  // The second option does not decide this: graphics stay enabled with it false.
  EXPECT_TRUE(New({Protocol::Kitty, false, {}})->capabilities().GraphicsEnabled());
}

TEST(TermImageProbe, RepliesAreCompleteOnlyWithTheDeviceAttributes) {
  EXPECT_EQ(probeQuery().size(), 38u);
  struct Case {
    std::string bytes;
    bool kitty, complete;
  };
  // A reply is complete once the device attributes have arrived up to their final c, whether or
  // not a graphics answer came before. The fourth row has the OK but must still wait; the last
  // lacks only the c.
  const Case cases[] = {
      {"\x1b_Gi=31;OK\x1b\\\x1b[?62;22c", true, true},
      {"\x1b[?62;22c", false, true},
      {"\x1b_Gi=31;ENOTSUPPORTED\x1b\\\x1b[?1;2c", false, true},
      {"\x1b_Gi=31;OK\x1b\\", true, false},
      {"\x1b[?62;22", false, false},
  };
  for (const auto& c : cases) {
    auto r = parseProbeReply(c.bytes);
    // The leading escape byte is dropped so that a failure message does not act on the terminal
    // that prints it.
    EXPECT_EQ(r.Kitty, c.kitty) << c.bytes.substr(1);
    EXPECT_EQ(r.Complete, c.complete) << c.bytes.substr(1);
  }
}

// A terminal on a pty that reads the probe's question and answers it.
bool probeAgainst(const std::string& answer) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  // The terminal needs its own thread because probeTerminal blocks until the answer or the time
  // limit.
  std::thread term([&] {
    std::string got;
    char buf[64];
    // A read may return part of the question, so bytes are gathered up to its full length before
    // answering.
    while (got.size() < probeQuery().size()) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return;
      got.append(buf, static_cast<size_t>(n));
    }
    if (!answer.empty()) (void)!write(master, answer.data(), answer.size());
  });
  // A generous time limit: the answer is written as soon as the question
  // arrived, so only a silent terminal waits it out.
  bool kitty = probeTerminal(slave, slave, answer.empty() ? 200 : 10000);
  // Closed before the join: if the question never came in full, the thread's read on the master
  // fails now and the thread ends. The master stays open until the join, as the thread still uses
  // it.
  close(slave);
  term.join();
  close(master);
  return kitty;
}

TEST(TermImageProbe, PtyTerminalAnsweringBothTurnsKittyOn) {
  EXPECT_TRUE(probeAgainst("\x1b_Gi=31;OK\x1b\\\x1b[?62;4c"));
  // Device attributes alone settle the matter as a no, without waiting for the time limit.
  EXPECT_FALSE(probeAgainst("\x1b[?62;4c"));
  EXPECT_FALSE(probeAgainst(""));
}

}  // namespace
}  // namespace lp::termimage
