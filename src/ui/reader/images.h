// Inline images of the reader: the store that keeps what drawing them needs
// across renders and background work (the terminal's graphics backend,
// message parts, decoded and fetched images, consent per message, terminal
// image ids, the images on screen and those the terminal holds), the plans
// that decide per image what a render shows, the markers the converter
// leaves for them, and the commands that upload images and fetch remote ones.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/types.h"
#include "richmail/html_render.h"
#include "richmail/images.h"
#include "richmail/remote.h"
#include "termimage/termimage.h"
#include "tui/runtime/msg.h"

namespace lp::ui {

struct Model;
class UiImageStore;

// One image placed in rendered content.
struct RenderImage {
  uint32_t id = 0;
  int64_t messageID = 0;
  std::string sourceCID;
  std::string sourceLoc;
  richmail::Decoded image;
  richmail::Placement placement;
  std::string label;
  std::string link;
};

// What one render may use of the store for one message.
struct ImageRenderContext {
  std::shared_ptr<UiImageStore> store;
  int64_t messageID = 0;
  bool allowRemote = false;
  int availCols = 0;
  richmail::CellGeometry cellGeom;
  std::shared_ptr<richmail::PartStore> parts;
};

// What a render decided for one image of the message.
struct ImagePlan {
  richmail::Image image;
  richmail::Resolved resolved;
  uint32_t id = 0;
  richmail::Placement place;
  std::string label;
  bool emit = false, blocked = false, loading = false;
};
using ImagePlanMap = std::map<int, ImagePlan>;

struct RemoteEntry {
  std::string data;
  std::string ctype;
  std::optional<Error> err;
  bool done = false;
};

struct RemoteFetchResult {
  std::string url;
  std::string data;
  std::string ctype;
  std::optional<Error> err;
};

struct ImageUpload {
  uint32_t id = 0;
  std::string geometry;
  int64_t bytes = 0;
  std::string data;
};

// Uploads made off the loop for one active set.
struct ImageUploadMsg {
  uint64_t seq = 0;
  std::vector<ImageUpload> uploads;
};

// The fetches of one consent key press, one result per URL in order.
struct RemoteImagesLoadedMsg {
  int64_t messageID = 0;
  std::vector<RemoteFetchResult> results;
};

class UiImageStore : public std::enable_shared_from_this<UiImageStore> {
 public:
  // The backend chosen from the terminal's capabilities, once.
  UiImageStore(const std::string& setting, std::shared_ptr<const termimage::Backend> backend);

  // ---- Settings and geometry ----
  bool enabled() const;
  // The terminal offers a graphics protocol.
  bool graphicsAvailable() const;
  // Images can appear at all: enabled and a graphics protocol.
  bool active() const { return enabled() && graphicsAvailable(); }
  // Switches the store on or off; true when that changed (images cleared).
  bool setEnabled(bool on);
  // Re-reads the cell size; true when it changed (every image deleted).
  bool refreshGeometry();
  richmail::CellGeometry cellGeometry() const;

  // ---- Consent and generation ----
  bool isAllowed(int64_t messageID) const;
  void allow(int64_t messageID);
  void bumpGeneration();
  uint64_t gen() const;

  // ---- Caches ----
  std::shared_ptr<richmail::PartStore> partsFor(int64_t messageID,
                                                const std::function<std::vector<richmail::Part>()>& loader);
  std::optional<richmail::Decoded> cachedDecode(const std::string& key) const;
  void storeDecode(const std::string& key, richmail::Decoded d);
  std::optional<RemoteEntry> remoteResult(const std::string& url) const;
  void recordRemote(const std::string& url, RemoteEntry e);
  bool remotePending(const std::string& url) const;
  uint32_t allocateID(int64_t messageID, int index);
  const richmail::Limits& limits() const { return limits_; }
  const termimage::Backend& backend() const { return *backend_; }

  // ---- Active set and uploads ----
  static std::string imageSetKey(const std::vector<RenderImage>& images);
  static std::string uploadGeometry(const RenderImage& img);
  void applyImages(const std::vector<RenderImage>& images);
  void deactivateImages();
  // The pending upload of the active set, or none.
  tui::Cmd takeUploadCmd();
  bool uploadCurrent(uint64_t seq) const;
  void applyUploads(uint64_t seq, const std::vector<ImageUpload>& uploads);
  // Deletes every image from the terminal.
  void clear();

  // ---- Remote images ----
  tui::Cmd fetchRemoteImagesCmd(int64_t messageID, const std::vector<std::string>& urls);
  void applyRemoteResults(const std::vector<RemoteFetchResult>& results);

  // ---- Seams ----
  // Receives the graphics bytes instead of the terminal device.
  void setSink(std::function<void(std::string_view)> sink);
  void setGeometrySource(std::function<richmail::CellGeometry()> f);
  void setDebounce(std::chrono::milliseconds d);
  void setRemoteOptions(richmail::RemoteOptions o);
  // Bytes one fetch batch may hold (the remote cache's 32 MiB).
  void setFetchBudget(int64_t bytes);
  // Counts for tests: resident images and their bytes, active ids.
  size_t residentCount() const;
  int64_t residentBytes() const;
  std::vector<uint32_t> activeIDs() const;
  size_t partStoreCount() const;

 private:
  struct ResidentImage {
    std::string geometry;
    int64_t bytes = 0;
    uint64_t lastUse = 0;
  };
  std::vector<uint32_t> evictResidentLocked();
  void writeTTY(std::string_view bytes);

  std::shared_ptr<const termimage::Backend> backend_;
  richmail::Limits limits_;
  richmail::RemoteOptions remoteOpts_;
  int64_t fetchBudget_ = 32 << 20;
  std::shared_ptr<termimage::IDAllocator> ids_;

  mutable std::mutex mu_;
  // Guarded by mu_:
  bool enabled_ = true;
  std::map<int64_t, std::shared_ptr<richmail::PartStore>> partStores_;
  std::vector<int64_t> partOrder_;
  int64_t partBytes_ = 0;
  std::map<std::string, richmail::Decoded> decoded_;
  std::map<std::string, RemoteEntry> remote_;
  std::vector<std::string> remoteOrder_;
  int64_t remoteBytes_ = 0;
  std::set<std::string> pending_;
  std::set<int64_t> allowed_;
  std::map<std::string, uint32_t> idFor_;
  std::vector<uint32_t> activeIDs_;
  std::string activeKey_;
  uint64_t generation_ = 0;
  uint64_t uploadSeq_ = 0;
  std::vector<RenderImage> queued_;
  std::chrono::milliseconds debounce_{90};
  std::map<uint32_t, ResidentImage> resident_;
  int64_t residentBytes_ = 0;
  uint64_t useSeq_ = 0;
  richmail::CellGeometry cell_;
  std::function<richmail::CellGeometry()> detectGeometry_;
  int tty_ = -1;
  std::function<void(std::string_view)> sink_;
};

// The store for the `images` setting, with the backend of the terminal.
std::shared_ptr<UiImageStore> newUIImageStore(const std::string& setting);
// The same with a given backend (tests, and terminals known in advance).
std::shared_ptr<UiImageStore> newUIImageStoreWith(const std::string& setting,
                                                  std::shared_ptr<const termimage::Backend> backend);
// "off" in any case, blanks around it ignored.
bool imagesSettingOff(std::string_view setting);

// ---- Plans and markers ----

std::string decodeCacheKey(int64_t messageID, const richmail::Image& img);
ImagePlanMap buildImagePlans(const richmail::Manifest* manifest, const ImageRenderContext* ctx);
ImagePlan planEmbeddedImage(const ImageRenderContext& ctx, const richmail::Image& img, ImagePlan plan);
ImagePlan planRemoteImage(const ImageRenderContext& ctx, const richmail::Image& img, ImagePlan plan);
ImagePlan finalizeImagePlan(const ImageRenderContext& ctx, const richmail::Decoded& d, const richmail::Image& img,
                            ImagePlan plan);
// kind, index; nullopt when the line is not a marker line.
std::optional<std::pair<char, int>> parseImageMarkerLine(std::string_view line);
std::string expandImageMarkers(std::string_view text, const ImagePlanMap& plans, const ImageRenderContext& ctx,
                               std::vector<RenderImage>& placed);
std::string replaceInlineImageMarkers(std::string_view line, const ImagePlanMap& plans);

// ---- The model's side ----

// The image part of the body-cache key: "off", "none" or "<allowed>:<gen>".
std::string imageRenderKey(const Model& m, int64_t messageID);
std::optional<ImageRenderContext> imageContext(const Model& m, int availCols, const db::Message& msg);
// The render chain's image hooks for one message: plans the numbered images
// and expands the markers; `placed` holds the images drawn, in order.
class ReaderImageHooks : public richmail::ImageHooks {
 public:
  explicit ReaderImageHooks(ImageRenderContext ctx) : ctx_(std::move(ctx)) {}
  richmail::ImagePlans plan(richmail::Node& body) override;
  std::string expandMarkers(std::string_view text, int width) override;
  std::vector<RenderImage> placed;

 private:
  ImageRenderContext ctx_;
  std::unique_ptr<richmail::Manifest> manifest_;
  ImagePlanMap plans_;
};
// Attachments drawn in the body left out of the attachment list.
std::vector<db::Attachment> filterRenderedInline(const std::vector<db::Attachment>& atts,
                                                 const std::vector<RenderImage>& images);
std::vector<std::string> remoteURLs(std::string_view html, const richmail::PartStore* parts);
int countRemoteFailures(const std::vector<RemoteFetchResult>& results);
std::vector<int64_t> imageConsentMessageIDs(const Model& m);
std::vector<std::string> remoteImageURLsForCurrent(const Model& m);
void applyImageSetting(Model& m);
// The loop's handlers.
tui::Cmd handleRemoteImagesLoaded(Model& m, const RemoteImagesLoadedMsg& msg);
void handleImageUpload(Model& m, const ImageUploadMsg& msg);

}  // namespace lp::ui
