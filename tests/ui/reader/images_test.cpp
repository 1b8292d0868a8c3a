// Inline images in the reader: plans and markers, the store (uploads,
// residency, eviction, geometry, the setting), remote-image consent and the
// attachment list.
#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include "base/base64.h"
#include "larkkit/image.h"
#include "richmail/dom.h"
#include "screen_fixture.h"
#include "tui/style/text.h"
#include "ui/list/list_model.h"
#include "ui/list/list_record.h"
#include "ui/reader/content.h"
#include "ui/reader/images.h"
#include "ui/reader/reader_state.h"
#include "support/status.h"

namespace lp::ui {
namespace {

using testing::Screen;

// Image cells are drawn as text with this character, so a viewport line that contains it belongs
// to a picture. The tests count such lines to see whether an image was placed.
constexpr std::string_view kPlaceholder = "\U0010EEEE";

// Four bytes per pixel, with every channel at half value. The width is cast first so that the
// product is computed as size_t and not as int.
std::string pngBytes(int w, int h) {
  std::vector<std::uint8_t> px(static_cast<size_t>(w) * h * 4, 0x80);
  return larkkit::EncodePNG(larkkit::RGBAImage(w, h, std::move(px)));
}

std::string dataURI(int w, int h) { return "data:image/png;base64," + Base64Encode(pngBytes(w, h)); }

// The cell size is fixed to the same 10x20 as the fixture's cell member, so the expected columns
// and rows can be worked out by hand.
std::shared_ptr<const termimage::Backend> kitty() {
  termimage::Capabilities caps;
  caps.Protocol = termimage::Protocol::Kitty;
  caps.TrueColor = true;
  caps.Cell = {10, 20};
  return std::make_shared<termimage::KittyBackend>(caps);
}

// Every message a command answers, batches opened, timers left out.
std::vector<tui::Msg> run(const tui::Cmd& c) {
  std::vector<tui::Msg> out;
  if (!c) return out;
  tui::Msg m = c();
  if (const auto* b = m.as<tui::BatchMsg>()) {
    // Batches may contain batches, so the function calls itself and adds the results in order.
    // Timers are dropped because a test has no loop in which they could fire.
    for (const auto& sub : b->Cmds)
      for (auto& x : run(sub)) out.push_back(std::move(x));
  } else if (!m.empty() && !m.is<tui::StartTimerMsg>()) {
    out.push_back(std::move(m));
  }
  return out;
}

// Lets images be tested without a terminal: the store writes its escape sequences into a vector
// and reads the cell size from a member that a test can change.
class Images : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    useStore("", kitty());
    s.m.focused = paneReader;
  }

  void useStore(const std::string& setting, std::shared_ptr<const termimage::Backend> backend) {
    store = newUIImageStoreWith(setting, std::move(backend));
    // Without a delay the upload command can be run at once and yields its result directly.
    store->setDebounce(std::chrono::milliseconds(0));
    store->setSink([this](std::string_view b) { written.emplace_back(b); });
    // The callback reads the member whenever it is called. A test can therefore change the cell
    // size later and let the store notice it.
    store->setGeometrySource([this] { return cell; });
    s.m.reader->images = store;
    // Layouts made with the previous store would otherwise be reused, along with its image ids.
    // Both caches may be absent, hence the checks.
    if (s.m.reader->bodyCache) s.m.reader->bodyCache->clear();
    if (s.m.reader->viewportCache) s.m.reader->viewportCache->clear();
  }

  static db::Message html(int64_t id, std::string body) {
    db::Message msg = testing::testMessage(id);
    msg.Subject = "Pictures";
    msg.BodyHTML = std::move(body);
    return msg;
  }

  void show(const std::vector<db::Message>& msgs, int cursor = 0) {
    s.m.list->messages = msgs;
    applyFilter(s.m);
    s.m.list->messageCursor = cursor;
    s.m.setViewportForCurrentRow();
  }
  // Moves within the same list without replacing it, so the store is asked to switch between
  // messages that it may already know.
  void showAt(int cursor) {
    s.m.list->messageCursor = cursor;
    s.m.setViewportForCurrentRow();
  }

  // Runs the pending upload and hands its result to the loop.
  void upload() {
    for (auto& msg : run(store->takeUploadCmd())) s.m.Update(msg);
  }

  // Counts in the viewport lines, because the plain content lines carry no image characters.
  // shows() searches those plain lines instead, where labels and hints can be found without
  // styling.
  int placeholderRows() const {
    int n = 0;
    for (const auto& l : s.m.reader->viewport.Lines()) n += l.find(kPlaceholder) != std::string::npos;
    return n;
  }
  bool shows(std::string_view text) const {
    for (const auto& l : s.m.reader->contentLines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::string allWritten() const {
    std::string all;
    for (const auto& w : written) all += w;
    return all;
  }

  Screen s;
  std::shared_ptr<UiImageStore> store;
  std::vector<std::string> written;
  richmail::CellGeometry cell{10, 20};
};

TEST_F(Images, EmbeddedImageIsPlacedUploadedOnceAndKeptResident) {
  const std::string a = "<p>The chart of the week</p><img alt=\"Chart\" src=\"" + dataURI(64, 40) + "\">";
  const std::string b = "<p>Another chart here</p><img alt=\"Other\" src=\"" + dataURI(30, 30) + "\">";
  show({html(1, a), html(2, b)});
  EXPECT_EQ(placeholderRows(), 2);  // 64x40 pixels in 10x20 cells: 6 columns, 2 rows
  EXPECT_FALSE(shows("[image: Chart]"));
  // The plain lines hold no placeholder characters.
  for (const auto& l : s.m.reader->contentLines) EXPECT_EQ(l.find(kPlaceholder), std::string::npos);
  ASSERT_EQ(store->activeIDs().size(), 1u);
  const uint32_t idA = store->activeIDs()[0];

  upload();
  ASSERT_EQ(written.size(), 1u);
  // The command sends PNG data under the image's id and asks for placeholder cells, 6 columns by 2
  // rows. Replies are turned off, because the terminal would otherwise send them as input.
  EXPECT_TRUE(written[0].starts_with(fmt::format("\x1b_Ga=T,f=100,i={},U=1,c=6,r=2,q=2,", idA))) << written[0].substr(0, 60);
  EXPECT_EQ(store->residentCount(), 1u);
  // The image is kept at the size it is drawn: 6 columns of 10 pixels by 2 rows of 20 makes 60x40,
  // with four bytes for each pixel.
  EXPECT_EQ(store->residentBytes(), 60 * 40 * 4);

  // The same content again: nothing queued.
  s.m.setViewportForCurrentRow();
  EXPECT_FALSE(store->takeUploadCmd());
  // B, then A again: only B is sent, and A keeps its id.
  showAt(1);
  upload();
  ASSERT_EQ(written.size(), 2u);
  showAt(0);
  // The first image was never removed from the terminal, so it is enough to place it again under
  // its old id.
  EXPECT_EQ(store->activeIDs(), std::vector<uint32_t>{idA});
  EXPECT_FALSE(store->takeUploadCmd());
  EXPECT_EQ(written.size(), 2u);
}

TEST_F(Images, UploadOfAReplacedActiveSetIsDropped) {
  const std::string a = "<p>First picture</p><img alt=\"A\" src=\"" + dataURI(20, 20) + "\">";
  const std::string b = "<p>Second picture</p><img alt=\"B\" src=\"" + dataURI(20, 20) + "\">";
  show({html(1, a), html(2, b)});
  // The command belongs to the set of images that was active when it was taken. By the time it
  // runs another message is shown, so it must write nothing.
  tui::Cmd first = store->takeUploadCmd();
  showAt(1);  // moved on before the upload ran
  for (auto& m : run(first)) s.m.Update(m);
  EXPECT_TRUE(written.empty());
  upload();
  EXPECT_EQ(written.size(), 1u);
}

TEST_F(Images, PlansFollowTheImageRules) {
  // The pairs around 48 pixels show the limit for decorative images. At 47x47 a logo disappears
  // without a label, while at 48x10 it is drawn, so one side reaching 48 is enough; its 10 pixels
  // still take a whole row of 20.
  struct Case {
    const char* name;
    std::string img;
    const char* shown;  // text shown instead of placeholder rows, "" when drawn
    int rows;
  } cases[] = {
      {"tracking pixel", "<img alt=\"Pixel\" width=\"1\" height=\"1\" src=\"" + dataURI(1, 1) + "\">", "", 0},
      {"decorative 47x47", "<img alt=\"logo\" src=\"" + dataURI(47, 47) + "\">", "", 0},
      {"decorative 48x10", "<img alt=\"logo\" src=\"" + dataURI(48, 10) + "\">", "", 1},
      {"missing cid", "<img alt=\"Team\" src=\"cid:team@x\">", "[image: Team]", 0},
      {"remote, no consent", "<img alt=\"Banner\" src=\"https://img.example.com/b.png\">",
       "[image: Banner · remote image blocked — press i to load]", 0},
      {"remote without label", "<img width=\"300\" src=\"https://img.example.com/c.png\">",
       "[image: remote image blocked — press i to load]", 0},
      {"small decorative remote", "<img alt=\"icon\" width=\"20\" height=\"20\" src=\"https://img.example.com/i.png\">",
       "", 0},
      {"decorative remote hint 48", "<img alt=\"icon\" width=\"48\" height=\"20\" src=\"https://img.example.com/i.png\">",
       "[image: icon · remote image blocked — press i to load]", 0},
  };
  // A new id for each case keeps a layout of the previous case from being shown again.
  int64_t id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    show({html(++id, "<p>Some words of the body</p>" + c.img)});
    EXPECT_EQ(placeholderRows(), c.rows);
    // An empty text means that no label is expected, and the row count above is then the main
    // check.
    if (*c.shown) {
      EXPECT_TRUE(shows(c.shown));
    }
    EXPECT_FALSE(shows("\xee\x80\x80"));  // no marker survives
  }
}

TEST_F(Images, SameImageKeepsItsIdAcrossRendersAndWidths) {
  const std::string a = "<p>The chart of the week</p><img alt=\"Chart\" src=\"" + dataURI(64, 40) + "\">";
  show({html(1, a)});
  const auto first = store->activeIDs();
  s.m.Update(tui::WindowSizeMsg{120, 40});
  // The id does not depend on the window width, so a resize need not send the image again as a new
  // one.
  EXPECT_EQ(store->activeIDs(), first);
}

TEST_F(Images, RemoteImageFromAContentLocationPartIsDrawnWithoutConsent) {
  ImageRenderContext ctx;
  ctx.store = store;
  ctx.messageID = 5;
  ctx.availCols = 40;
  ctx.cellGeom = {10, 20};
  richmail::Part p;
  // The location equals the src of the first image, so the message itself can supply it. The
  // second URL has no such part and stays blocked, as no consent was given.
  p.ContentLocation = "https://img.example.com/logo.png";
  p.ContentType = "image/png";
  p.Data = std::make_shared<const std::string>(pngBytes(50, 50));
  ctx.parts = richmail::NewPartStore({p});
  auto doc = richmail::ParseHTML("<img alt=\"Logo\" src=\"https://img.example.com/logo.png\"><img width=\"300\" src=\"https://x.example/y.png\">");
  ASSERT_OK(doc);
  auto manifest = richmail::ExtractImages(doc->Root.get());
  auto plans = buildImagePlans(manifest.get(), &ctx);
  // Plans are keyed by the position of the image in the document, so 0 is the logo and 1 the
  // remote picture.
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_TRUE(plans[0].emit);
  EXPECT_TRUE(plans[1].blocked);
  // Only the image not served by the message counts as remote.
  EXPECT_EQ(remoteURLs("<img alt=\"Logo\" src=\"https://img.example.com/logo.png\"><img width=\"300\" src=\"https://x.example/y.png\">",
                       ctx.parts.get()),
            std::vector<std::string>{"https://x.example/y.png"});
  // No columns: no layout, no plan.
  ctx.availCols = 0;
  EXPECT_FALSE(buildImagePlans(manifest.get(), &ctx).contains(0));
}

TEST_F(Images, MarkerLinesAndInlineMarkers) {
  // A marker is U+E000, a letter, a number and U+E001. A marker line may have blanks and styling
  // around it; other text, a missing number or a letter in its place means that it is not one.
  EXPECT_EQ(parseImageMarkerLine("  \x1b[31m\xee\x80\x80" "B12\xee\x80\x81\x1b[0m "), (std::pair<char, int>{'B', 12}));
  EXPECT_FALSE(parseImageMarkerLine("\xee\x80\x80I\xee\x80\x81"));
  EXPECT_FALSE(parseImageMarkerLine("text \xee\x80\x80I1\xee\x80\x81"));
  EXPECT_FALSE(parseImageMarkerLine("\xee\x80\x80Ix\xee\x80\x81"));
  ImagePlanMap plans;
  plans[3].label = " Photo ";
  plans[3].blocked = true;
  // Inside a sentence the short label is used even for a blocked image, without the hint about the
  // key, and the blanks around the label are removed.
  EXPECT_EQ(replaceInlineImageMarkers("see \xee\x80\x80I3\xee\x80\x81 here", plans), "see [image: Photo] here");
  // No plan has the number 9, so the marker becomes a single blank. With the blanks on either side
  // that makes three.
  EXPECT_EQ(replaceInlineImageMarkers("a \xee\x80\x80I9\xee\x80\x81 b", plans), "a   b");
  EXPECT_EQ(replaceInlineImageMarkers("open \xee\x80\x80 only", plans), "open \xee\x80\x80 only");
  ImageRenderContext ctx;
  std::vector<RenderImage> placed;
  EXPECT_EQ(expandImageMarkers("x\n\xee\x80\x80I7\xee\x80\x81\ny", plans, ctx, placed), "x\n \ny");
  // The letter L asks for the loading text, although the same plan is marked as blocked. Neither
  // call places an image, so the list must still be empty afterwards.
  EXPECT_EQ(expandImageMarkers("\xee\x80\x80L3\xee\x80\x81", plans, ctx, placed), "[image: Photo · loading remote image…]");
  EXPECT_TRUE(placed.empty());
}

TEST_F(Images, ConsentFetchesOnceShowsLoadingThenDrawsOrReportsFailures) {
  const std::string body = "<p>Look at these pictures</p><img alt=\"Banner\" src=\"https://img.example.com/b.png\">"
                           "<img alt=\"Photo\" src=\"https://img.example.com/p.png\">";
  show({html(7, body)});
  EXPECT_TRUE(shows("[image: Banner · remote image blocked — press i to load]"));
  // The returned command is kept but not run. The fetch counts as started, so the loading text can
  // be checked before a result arrives.
  tui::Cmd c = s.m.Update(tui::KeyFromName("i"));
  EXPECT_EQ(s.m.statusMsg, "loading 2 remote image(s)…");
  EXPECT_FALSE(s.m.statusErr);
  EXPECT_TRUE(store->isAllowed(7));
  EXPECT_TRUE(shows("[image: Banner · loading remote image…]"));
  // A second press while the fetch runs starts no second fetch.
  EXPECT_FALSE(store->fetchRemoteImagesCmd(7, remoteImageURLsForCurrent(s.m)));

  // The results are made by hand, one good and one failed, so the test needs no network. An 80x40
  // picture takes 2 rows of 20 pixels.
  RemoteImagesLoadedMsg res;
  res.messageID = 7;
  res.results.push_back({"https://img.example.com/b.png", pngBytes(80, 40), "image/png", std::nullopt});
  res.results.push_back({"https://img.example.com/p.png", "", "", Error("dial: refused")});
  s.m.Update(res);
  EXPECT_EQ(placeholderRows(), 2);
  // A failed image goes back to the blocked text, which offers the key again, and does not stay on
  // "loading".
  EXPECT_TRUE(shows("[image: Photo · remote image blocked — press i to load]"));
  EXPECT_EQ(s.m.statusMsg, "1 remote image(s) could not be loaded");
  EXPECT_TRUE(s.m.statusErr);
  (void)c;
}

TEST_F(Images, ConsentFetchRunsTheGuardedFetch) {
  // A loopback address never passes the guard: the fetch fails without a
  // connection and the failure comes back as a result.
  const std::string body = "<p>Look at this picture</p><img alt=\"Local\" src=\"http://127.0.0.1:9/x.png\">";
  show({html(8, body)});
  tui::Cmd c = s.m.Update(tui::KeyFromName("i"));
  bool got = false;
  for (auto& m : run(c)) {
    if (const auto* r = m.as<RemoteImagesLoadedMsg>()) {
      got = true;
      // A failure is delivered as a result with an error and not left out, so the model can count
      // it and end the loading state.
      ASSERT_EQ(r->results.size(), 1u);
      EXPECT_TRUE(r->results[0].err.has_value());
      s.m.Update(m);
    }
  }
  EXPECT_TRUE(got);
  EXPECT_EQ(s.m.statusMsg, "1 remote image(s) could not be loaded");
  // Pressing again retries: the URL is fetched anew.
  EXPECT_TRUE(store->fetchRemoteImagesCmd(8, {"http://127.0.0.1:9/x.png"}));
}

TEST_F(Images, OneFetchBatchStopsAtItsByteBudget) {
  // With nothing left to spend, both URLs must fail before any data is taken. There is still one
  // result for each, so neither image waits for an answer forever.
  store->setFetchBudget(0);
  auto msgs = run(store->fetchRemoteImagesCmd(3, {"https://a.example/1.png", "https://a.example/2.png"}));
  ASSERT_EQ(msgs.size(), 1u);
  const auto* r = msgs[0].as<RemoteImagesLoadedMsg>();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->results.size(), 2u);
  for (const auto& x : r->results) EXPECT_TRUE(x.err && x.err->Is(richmail::ErrRemoteTooLarge));
}

TEST_F(Images, ConsentWithoutRemoteImages) {
  show({html(9, "<p>No pictures in this one</p>")});
  s.m.Update(tui::KeyFromName("i"));
  EXPECT_EQ(s.m.statusMsg, "remote images loaded");
}

TEST_F(Images, NoGraphicsMeansNoWritesNoPlansAndNoConsent) {
  useStore("", std::make_shared<termimage::NoopBackend>());
  show({html(1, "<p>The chart of the week</p><img alt=\"Chart\" src=\"" + dataURI(64, 40) + "\"><img alt=\"R\" src=\"https://a.example/r.png\">")});
  EXPECT_EQ(placeholderRows(), 0);
  EXPECT_TRUE(shows("[image: Chart]"));
  // The key says "none" without graphics, and no image context is built, so the layout falls back
  // to labels. Pressing the key must not record consent either, since nothing could be drawn.
  EXPECT_EQ(imageRenderKey(s.m, 1), "none");
  EXPECT_FALSE(imageContext(s.m, 40, db::MessageOf(s.m.list->messages[0])));
  s.m.Update(tui::KeyFromName("i"));
  EXPECT_FALSE(store->isAllowed(1));
  store->clear();
  EXPECT_TRUE(written.empty());
}

TEST_F(Images, SettingOffClearsAndOnAgainRendersImages) {
  show({html(1, "<p>The chart of the week</p><img alt=\"Chart\" src=\"" + dataURI(64, 40) + "\">")});
  upload();
  const uint32_t id = store->activeIDs().at(0);
  // The setting is read without regard to case or surrounding blanks. Turning it off deletes the
  // image from the terminal at once, but the page has to be laid out again before the label
  // replaces the picture.
  s.m.cfg.Display.Images = "  OFF ";
  applyImageSetting(s.m);
  EXPECT_EQ(written.back(), fmt::format("\x1b_Ga=d,d=I,i={},q=2\x1b\\", id));
  s.m.setViewportForCurrentRow();
  EXPECT_EQ(placeholderRows(), 0);
  EXPECT_TRUE(shows("[image: Chart]"));
  s.m.cfg.Display.Images = "on";
  applyImageSetting(s.m);
  EXPECT_EQ(s.m.reader->images, store);  // the same store, not a new backend
  s.m.setViewportForCurrentRow();
  EXPECT_EQ(placeholderRows(), 2);
}

TEST_F(Images, CellSizeChangeClearsOnlyWhenReal) {
  show({html(1, "<p>The chart of the week</p><img alt=\"Chart\" src=\"" + dataURI(64, 40) + "\">")});
  upload();
  const size_t before = written.size();
  // The change is 0.005 pixels at most, which counts as measuring noise. Treating it as a new size
  // would send the images again for nothing.
  cell = {10.005, 20.001};
  EXPECT_FALSE(store->refreshGeometry());
  EXPECT_EQ(written.size(), before);
  cell = {8, 16};
  // Images were scaled for the old cells, so a real change makes the copies in the terminal
  // useless. They are deleted and no longer counted as resident.
  EXPECT_TRUE(store->refreshGeometry());
  EXPECT_EQ(store->residentCount(), 0u);
  EXPECT_TRUE(written.back().starts_with("\x1b_Ga=d,d=I,"));
  EXPECT_EQ(store->cellGeometry().CellWidthPx, 8);
}

TEST_F(Images, LeastRecentlyUsedInactiveImageIsEvictedInTheSameWrite) {
  auto img = std::make_shared<larkkit::RGBAImage>(8, 8);
  // Builds an image that fills one cell. The ids are chosen by hand so that the test can tell
  // which one is evicted.
  auto one = [&](uint32_t id) {
    RenderImage r;
    r.id = id;
    r.image = {img, "png", 8, 8};
    r.placement = {1, 1, 0, 8, 8};
    return r;
  };
  // Each round makes one image active and uploads it, which leaves the earlier ones inactive but
  // still resident. After 48 rounds the store is full, and image 1 has gone unused for the longest
  // time.
  for (uint32_t id = 1; id <= 48; ++id) {
    store->applyImages({one(id)});
    for (auto& m : run(store->takeUploadCmd())) store->applyUploads(m.as<ImageUploadMsg>()->seq, m.as<ImageUploadMsg>()->uploads);
  }
  EXPECT_EQ(store->residentCount(), 48u);
  written.clear();
  store->applyImages({one(49)});
  for (auto& m : run(store->takeUploadCmd())) store->applyUploads(m.as<ImageUploadMsg>()->seq, m.as<ImageUploadMsg>()->uploads);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(written[0].starts_with("\x1b_Ga=T,f=100,i=49,"));
  // The new image is sent first and the oldest is deleted at the end of the same write, so the
  // count stays at 48.
  EXPECT_TRUE(written[0].ends_with("\x1b_Ga=d,d=I,i=1,q=2\x1b\\"));
  EXPECT_EQ(store->residentCount(), 48u);
}

TEST_F(Images, PartStoresAreCachedWithinTheirBounds) {
  auto part = [](size_t n) {
    richmail::Part p;
    p.ContentID = "a@b";
    // The size of the data is what matters here; its content is never decoded as an image.
    p.Data = std::make_shared<const std::string>(n, 'x');
    return std::vector<richmail::Part>{p};
  };
  int loads = 0;
  auto small = [&] {
    ++loads;
    return part(10);
  };
  store->partsFor(1, small);
  store->partsFor(1, small);
  EXPECT_EQ(loads, 1);
  // Over 32 MiB: used, never cached.
  store->partsFor(2, [&] { return part((32u << 20) + 1); });
  // The large part is one byte over the limit, so message 1 is still the sole entry.
  EXPECT_EQ(store->partStoreCount(), 1u);
  // Seventy more messages follow, with ids 3 to 72. Together with message 1 that would be 71
  // entries, and the cache must stop at 64.
  for (int64_t id = 3; id < 3 + 70; ++id) store->partsFor(id, small);
  EXPECT_EQ(store->partStoreCount(), 64u);
}

TEST_F(Images, DrawnInlineImagesLeaveTheAttachmentList) {
  db::Attachment drawn, undrawn, file;
  drawn.MessageID = undrawn.MessageID = file.MessageID = 4;
  drawn.ContentType = undrawn.ContentType = "image/png";
  drawn.Inline = undrawn.Inline = true;
  drawn.Disposition = undrawn.Disposition = "inline";
  drawn.ContentID = "<Logo@Example>";
  undrawn.ContentID = "<other@example>";
  file.Filename = "report.pdf";
  file.ContentType = "application/pdf";
  RenderImage r;
  r.messageID = 4;
  // The drawn image is recognised by its content id, compared without angle brackets and without
  // regard to case: "<Logo@Example>" matches "logo@example". The message id agrees as well.
  r.sourceCID = "logo@example";
  auto kept = filterRenderedInline({drawn, undrawn, file}, {r});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].ContentID, "<other@example>");
  EXPECT_EQ(kept[1].Filename, "report.pdf");
  // Being marked as inline is not enough to leave the list. If the image was not drawn, the list
  // is where the user can still find it.
  EXPECT_EQ(filterRenderedInline({drawn}, {}).size(), 1u);
}

}  // namespace
}  // namespace lp::ui
