#include "ui/reader/images.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <utf8proc.h>

#include "base/ignore.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "db/db.h"
#include "richmail/dom.h"
#include "richmail/normalize.h"
#include "richmail/text.h"
#include "tui/style/text.h"
#include "ui/input/feature_calls.h"
#include "ui/list/list_record.h"
#include "ui/model/model.h"
#include "ui/model/services.h"
#include "ui/model/terminal.h"
#include "ui/reader/reader_state.h"

namespace lp::ui {

namespace {

constexpr int64_t kPartCacheBytes = 32 << 20;
constexpr size_t kPartCacheMessages = 64;
constexpr size_t kDecodeCacheEntries = 128;
constexpr int64_t kRemoteCacheBytes = 32 << 20;
constexpr size_t kRemoteCacheURLs = 256;
constexpr size_t kResidentImages = 48;
constexpr int64_t kResidentBytes = 64 << 20;
// Smaller decorative images are never fetched or drawn.
constexpr int kDecorativeMinPx = 48;

constexpr std::string_view kMarkOpen = "\xee\x80\x80";   // U+E000
constexpr std::string_view kMarkClose = "\xee\x80\x81";  // U+E001

int64_t byteEstimate(const richmail::Placement& p) {
  return static_cast<int64_t>(std::max(1, p.PixelWidth)) * std::max(1, p.PixelHeight) * 4;
}

bool hasPixels(const richmail::Decoded& d) { return d.Image != nullptr && d.Width > 0 && d.Height > 0; }

bool smallDecorativeHints(const richmail::Image& img) {
  return img.Decorative && img.HintWidth < kDecorativeMinPx && img.HintHeight < kDecorativeMinPx;
}

std::string textForLabel(std::string_view label, std::string_view suffix) {
  std::string l = TrimSpace(label);
  if (suffix.empty()) return l.empty() ? " " : "[image: " + l + "]";
  if (l.empty()) return "[image: " + std::string(suffix) + "]";
  return "[image: " + l + " · " + std::string(suffix) + "]";
}

constexpr std::string_view kBlockedText = "remote image blocked — press i to load";
constexpr std::string_view kLoadingText = "loading remote image…";

}  // namespace

bool imagesSettingOff(std::string_view setting) { return EqualFoldASCII(TrimSpace(setting), "off"); }

// ---- Construction and settings ----

UiImageStore::UiImageStore(const std::string& setting, std::shared_ptr<const termimage::Backend> backend)
    : backend_(backend ? std::move(backend) : std::make_shared<termimage::NoopBackend>()),
      limits_(richmail::ReaderLimits()),
      remoteOpts_(richmail::DefaultRemoteOptions()),
      ids_(std::make_shared<termimage::IDAllocator>()),
      enabled_(!imagesSettingOff(setting)),
      cell_(backend_->capabilities().Cell),
      detectGeometry_(termimage::DetectGeometry) {}

std::shared_ptr<UiImageStore> newUIImageStoreWith(const std::string& setting,
                                                  std::shared_ptr<const termimage::Backend> backend) {
  return std::make_shared<UiImageStore>(setting, std::move(backend));
}

std::shared_ptr<UiImageStore> newUIImageStore(const std::string& setting) {
  const termimage::Capabilities caps = termimage::DetectFromEnv();
  std::shared_ptr<const termimage::Backend> backend;
  if (caps.Protocol == termimage::Protocol::Kitty) {
    backend = std::make_shared<termimage::KittyBackend>(caps);
  } else {
    backend = std::make_shared<termimage::NoopBackend>();
  }
  return newUIImageStoreWith(setting, std::move(backend));
}

std::shared_ptr<UiImageStore> Services::newImageStore(const std::string& setting) {
  return newUIImageStore(setting);
}

bool UiImageStore::enabled() const {
  std::lock_guard lock(mu_);
  return enabled_;
}

bool UiImageStore::graphicsAvailable() const { return backend_->capabilities().GraphicsEnabled(); }

bool UiImageStore::setEnabled(bool on) {
  if (enabled() == on) return false;
  clear();
  std::lock_guard lock(mu_);
  enabled_ = on;
  ++generation_;
  return true;
}

bool UiImageStore::refreshGeometry() {
  if (!active()) return false;
  std::function<richmail::CellGeometry()> detect;
  {
    std::lock_guard lock(mu_);
    detect = detectGeometry_;
  }
  if (!detect) return false;
  const richmail::CellGeometry g = detect();
  if (g.CellWidthPx <= 0 || g.CellHeightPx <= 0) return false;
  {
    std::lock_guard lock(mu_);
    if (std::abs(g.CellWidthPx - cell_.CellWidthPx) < 0.01 && std::abs(g.CellHeightPx - cell_.CellHeightPx) < 0.01)
      return false;
  }
  clear();
  std::lock_guard lock(mu_);
  cell_ = g;
  ++generation_;
  return true;
}

richmail::CellGeometry UiImageStore::cellGeometry() const {
  std::lock_guard lock(mu_);
  return cell_;
}

// ---- Consent and generation ----

bool UiImageStore::isAllowed(int64_t messageID) const {
  std::lock_guard lock(mu_);
  return allowed_.contains(messageID);
}

void UiImageStore::allow(int64_t messageID) {
  std::lock_guard lock(mu_);
  allowed_.insert(messageID);
  ++generation_;
}

void UiImageStore::bumpGeneration() {
  std::lock_guard lock(mu_);
  ++generation_;
}

uint64_t UiImageStore::gen() const {
  std::lock_guard lock(mu_);
  return generation_;
}

// ---- Caches ----

std::shared_ptr<richmail::PartStore> UiImageStore::partsFor(
    int64_t messageID, const std::function<std::vector<richmail::Part>()>& loader) {
  {
    std::lock_guard lock(mu_);
    if (auto it = partStores_.find(messageID); it != partStores_.end()) return it->second;
  }
  auto store = richmail::NewPartStore(loader ? loader() : std::vector<richmail::Part>{});
  std::lock_guard lock(mu_);
  if (auto it = partStores_.find(messageID); it != partStores_.end()) return it->second;
  const int64_t size = store->ByteSize();
  if (size > kPartCacheBytes) return store;
  while (!partOrder_.empty() && (partStores_.size() >= kPartCacheMessages || partBytes_ + size > kPartCacheBytes)) {
    const int64_t old = partOrder_.front();
    partOrder_.erase(partOrder_.begin());
    if (auto it = partStores_.find(old); it != partStores_.end()) {
      partBytes_ -= it->second->ByteSize();
      partStores_.erase(it);
    }
  }
  partStores_[messageID] = store;
  partOrder_.push_back(messageID);
  partBytes_ += size;
  return store;
}

std::optional<richmail::Decoded> UiImageStore::cachedDecode(const std::string& key) const {
  std::lock_guard lock(mu_);
  if (auto it = decoded_.find(key); it != decoded_.end()) return it->second;
  return std::nullopt;
}

void UiImageStore::storeDecode(const std::string& key, richmail::Decoded d) {
  std::lock_guard lock(mu_);
  if (decoded_.size() >= kDecodeCacheEntries && !decoded_.contains(key)) decoded_.erase(decoded_.begin());
  decoded_[key] = std::move(d);
}

std::optional<RemoteEntry> UiImageStore::remoteResult(const std::string& url) const {
  std::lock_guard lock(mu_);
  if (auto it = remote_.find(url); it != remote_.end()) return it->second;
  return std::nullopt;
}

bool UiImageStore::remotePending(const std::string& url) const {
  std::lock_guard lock(mu_);
  return pending_.contains(url);
}

void UiImageStore::recordRemote(const std::string& url, RemoteEntry e) {
  std::lock_guard lock(mu_);
  pending_.erase(url);
  if (auto it = remote_.find(url); it != remote_.end()) {
    remoteBytes_ -= static_cast<int64_t>(it->second.data.size());
    remote_.erase(it);
    std::erase(remoteOrder_, url);
  }
  remoteBytes_ += static_cast<int64_t>(e.data.size());
  remote_[url] = std::move(e);
  remoteOrder_.push_back(url);
  while (!remoteOrder_.empty() && (remoteBytes_ > kRemoteCacheBytes || remoteOrder_.size() > kRemoteCacheURLs)) {
    const std::string old = remoteOrder_.front();
    remoteOrder_.erase(remoteOrder_.begin());
    if (auto it = remote_.find(old); it != remote_.end()) {
      remoteBytes_ -= static_cast<int64_t>(it->second.data.size());
      remote_.erase(it);
    }
  }
  ++generation_;
}

uint32_t UiImageStore::allocateID(int64_t messageID, int index) {
  std::lock_guard lock(mu_);
  const std::string key = fmt::format("{}:{}", messageID, index);
  if (auto it = idFor_.find(key); it != idFor_.end()) return it->second;
  const uint32_t id = ids_->Next();
  idFor_[key] = id;
  return id;
}

// ---- Active set and uploads ----

std::string UiImageStore::imageSetKey(const std::vector<RenderImage>& images) {
  std::string key;
  for (const auto& img : images) key += fmt::format("{}:{}:{};", img.id, img.placement.Cols, img.placement.Rows);
  return key;
}

std::string UiImageStore::uploadGeometry(const RenderImage& img) {
  const auto& p = img.placement;
  return fmt::format("{}:{}:{}:{}", p.Cols, p.Rows, p.PixelWidth, p.PixelHeight);
}

void UiImageStore::applyImages(const std::vector<RenderImage>& images) {
  if (!active()) return;
  const std::string key = imageSetKey(images);
  std::lock_guard lock(mu_);
  if (key == activeKey_) return;
  activeKey_ = key;
  activeIDs_.clear();
  queued_.clear();
  ++uploadSeq_;
  for (const auto& img : images) {
    if (!hasPixels(img.image)) continue;
    activeIDs_.push_back(img.id);
    auto it = resident_.find(img.id);
    if (it != resident_.end() && it->second.geometry == uploadGeometry(img)) {
      it->second.lastUse = ++useSeq_;
    } else {
      queued_.push_back(img);
    }
  }
}

void UiImageStore::deactivateImages() {
  std::lock_guard lock(mu_);
  activeIDs_.clear();
  activeKey_.clear();
  queued_.clear();
  ++uploadSeq_;
}

bool UiImageStore::uploadCurrent(uint64_t seq) const {
  std::lock_guard lock(mu_);
  return seq == uploadSeq_;
}

tui::Cmd UiImageStore::takeUploadCmd() {
  std::vector<RenderImage> queued;
  uint64_t seq = 0;
  std::chrono::milliseconds wait{0};
  {
    std::lock_guard lock(mu_);
    if (queued_.empty()) return {};
    queued.swap(queued_);
    seq = uploadSeq_;
    wait = debounce_;
  }
  std::weak_ptr<UiImageStore> self = weak_from_this();
  return [self, backend = backend_, queued = std::move(queued), seq, wait]() -> tui::Msg {
    if (wait.count() > 0) std::this_thread::sleep_for(wait);
    ImageUploadMsg out;
    out.seq = seq;
    for (const auto& img : queued) {
      auto store = self.lock();
      if (!store || !store->uploadCurrent(seq)) return {};
      const auto& p = img.placement;
      auto [data, ok] = backend->Transmit(img.id, img.image.Image.get(), p.Cols, p.Rows, p.PixelWidth, p.PixelHeight);
      if (!ok) continue;
      out.uploads.push_back({img.id, uploadGeometry(img), byteEstimate(p), std::move(data)});
    }
    return out;
  };
}

std::vector<uint32_t> UiImageStore::evictResidentLocked() {
  std::vector<uint32_t> out;
  while (resident_.size() > kResidentImages || residentBytes_ > kResidentBytes) {
    auto victim = resident_.end();
    for (auto it = resident_.begin(); it != resident_.end(); ++it) {
      if (std::find(activeIDs_.begin(), activeIDs_.end(), it->first) != activeIDs_.end()) continue;
      if (victim == resident_.end() || it->second.lastUse < victim->second.lastUse) victim = it;
    }
    if (victim == resident_.end()) break;
    residentBytes_ -= victim->second.bytes;
    out.push_back(victim->first);
    resident_.erase(victim);
  }
  return out;
}

void UiImageStore::applyUploads(uint64_t seq, const std::vector<ImageUpload>& uploads) {
  if (!active()) return;
  std::string buf;
  {
    std::lock_guard lock(mu_);
    if (seq != uploadSeq_) return;
    for (const auto& u : uploads) {
      if (auto it = resident_.find(u.id); it != resident_.end()) residentBytes_ -= it->second.bytes;
      resident_[u.id] = {u.geometry, u.bytes, ++useSeq_};
      residentBytes_ += u.bytes;
      buf += u.data;
    }
    for (uint32_t id : evictResidentLocked()) buf += backend_->Delete(id);
  }
  writeTTY(buf);
}

void UiImageStore::clear() {
  if (!active()) return;
  std::vector<uint32_t> ids;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, r] : resident_) ids.push_back(id);
    resident_.clear();
    residentBytes_ = 0;
    activeIDs_.clear();
    activeKey_.clear();
    queued_.clear();
    ++uploadSeq_;
  }
  std::string buf;
  for (uint32_t id : ids) buf += backend_->Delete(id);
  writeTTY(buf);
}

void UiImageStore::writeTTY(std::string_view bytes) {
  if (bytes.empty()) return;
  std::lock_guard lock(mu_);
  if (sink_) {
    sink_(bytes);
    return;
  }
  if (tty_ < 0) tty_ = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (tty_ < 0) return;  // no terminal: the images do not appear; the next write tries again
  LP_IGNORE(writeLocked(tty_, bytes), "a lost write leaves the images out; the next write tries again");
}

// ---- Remote images ----

tui::Cmd UiImageStore::fetchRemoteImagesCmd(int64_t messageID, const std::vector<std::string>& urls) {
  std::vector<std::string> taken;
  richmail::RemoteOptions opts;
  {
    std::lock_guard lock(mu_);
    for (const auto& u : urls)
      if (!u.empty() && pending_.insert(u).second) taken.push_back(u);
    if (taken.empty()) return {};
    ++generation_;
    opts = remoteOpts_;
  }
  return [taken = std::move(taken), opts = std::move(opts), messageID, batchBudget = fetchBudget_]() -> tui::Msg {
    RemoteImagesLoadedMsg out;
    out.messageID = messageID;
    // One batch never holds more than the remote cache keeps: a message
    // with many large images cannot fill memory with one key press.
    int64_t budget = batchBudget;
    for (const auto& url : taken) {
      RemoteFetchResult r;
      r.url = url;
      if (budget <= 0) {
        r.err = Error(richmail::ErrRemoteTooLarge);
        out.results.push_back(std::move(r));
        continue;
      }
      richmail::RemoteOptions one = opts;
      if (one.MaxBytes <= 0 || one.MaxBytes > budget) one.MaxBytes = budget;
      auto got = richmail::Fetch(one, Context::Background(), url);
      if (got) {
        budget -= static_cast<int64_t>(got->Bytes.size());
        r.data = std::move(got->Bytes);
        r.ctype = std::move(got->MediaType);
      } else {
        r.err = got.error();
      }
      out.results.push_back(std::move(r));
    }
    return out;
  };
}

void UiImageStore::applyRemoteResults(const std::vector<RemoteFetchResult>& results) {
  for (const auto& r : results) recordRemote(r.url, {r.data, r.ctype, r.err, true});
}

// ---- Seams ----

void UiImageStore::setSink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(mu_);
  sink_ = std::move(sink);
}

void UiImageStore::setGeometrySource(std::function<richmail::CellGeometry()> f) {
  std::lock_guard lock(mu_);
  detectGeometry_ = std::move(f);
}

void UiImageStore::setDebounce(std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  debounce_ = d;
}

void UiImageStore::setFetchBudget(int64_t bytes) { fetchBudget_ = bytes; }

void UiImageStore::setRemoteOptions(richmail::RemoteOptions o) {
  std::lock_guard lock(mu_);
  remoteOpts_ = std::move(o);
}

size_t UiImageStore::residentCount() const {
  std::lock_guard lock(mu_);
  return resident_.size();
}

int64_t UiImageStore::residentBytes() const {
  std::lock_guard lock(mu_);
  return residentBytes_;
}

std::vector<uint32_t> UiImageStore::activeIDs() const {
  std::lock_guard lock(mu_);
  return activeIDs_;
}

size_t UiImageStore::partStoreCount() const {
  std::lock_guard lock(mu_);
  return partStores_.size();
}

// ---- Plans ----

std::string decodeCacheKey(int64_t messageID, const richmail::Image& img) {
  switch (img.Source.Kind) {
    case richmail::SourceKind::CID: return fmt::format("{}:cid:{}", messageID, richmail::CIDKey(img.Source.CID));
    case richmail::SourceKind::Data:
      return fmt::format("{}:data:{}:{}", messageID, img.Index, img.Source.Data.size());
    default: return fmt::format("{}:raw:{}:{}", messageID, img.Index, img.Source.Raw);
  }
}

ImagePlan finalizeImagePlan(const ImageRenderContext& ctx, const richmail::Decoded& d, const richmail::Image& img,
                            ImagePlan plan) {
  if (img.Decorative && d.Width < kDecorativeMinPx && d.Height < kDecorativeMinPx) return plan;
  auto [place, ok] = richmail::Layout(d.Width, d.Height, img.HintWidth, img.HintHeight, img.MaxWidth, img.Align,
                                      ctx.availCols, ctx.cellGeom);
  if (!ok || !ctx.store) return plan;
  plan.id = ctx.store->allocateID(ctx.messageID, img.Index);
  plan.place = place;
  plan.emit = true;
  return plan;
}

ImagePlan planEmbeddedImage(const ImageRenderContext& ctx, const richmail::Image& img, ImagePlan plan) {
  if (!ctx.store) return plan;
  const std::string key = decodeCacheKey(ctx.messageID, img);
  if (auto hit = ctx.store->cachedDecode(key)) {
    plan.resolved = {};
    plan.resolved.Decoded = std::move(*hit);
  } else {
    plan.resolved = richmail::ResolveEmbedded(ctx.parts.get(), ctx.store->limits(), img);
    if (plan.resolved.Status == richmail::ResolveStatus::OK && hasPixels(plan.resolved.Decoded))
      ctx.store->storeDecode(key, plan.resolved.Decoded);
  }
  if (plan.resolved.Status == richmail::ResolveStatus::OK && hasPixels(plan.resolved.Decoded))
    return finalizeImagePlan(ctx, plan.resolved.Decoded, img, std::move(plan));
  return plan;
}

ImagePlan planRemoteImage(const ImageRenderContext& ctx, const richmail::Image& img, ImagePlan plan) {
  if (smallDecorativeHints(img) || !ctx.store) return plan;
  if (!ctx.allowRemote) {
    plan.blocked = true;
    return plan;
  }
  const std::string& url = img.Source.URL;
  const std::string key = "remote:" + url;
  if (auto hit = ctx.store->cachedDecode(key)) {
    plan.resolved = {};
    plan.resolved.Decoded = std::move(*hit);
    return finalizeImagePlan(ctx, plan.resolved.Decoded, img, std::move(plan));
  }
  if (ctx.store->remotePending(url)) {
    plan.loading = true;
    return plan;
  }
  auto entry = ctx.store->remoteResult(url);
  if (entry && entry->done && !entry->err) {
    plan.resolved = richmail::DecodeRemote(entry->data, ctx.store->limits());
    if (plan.resolved.Status == richmail::ResolveStatus::OK && hasPixels(plan.resolved.Decoded)) {
      ctx.store->storeDecode(key, plan.resolved.Decoded);
      return finalizeImagePlan(ctx, plan.resolved.Decoded, img, std::move(plan));
    }
    return plan;
  }
  plan.blocked = true;
  return plan;
}

ImagePlanMap buildImagePlans(const richmail::Manifest* manifest, const ImageRenderContext* ctx) {
  ImagePlanMap out;
  if (!manifest || !ctx) return out;
  for (const auto& img : manifest->Images) {
    if (img.Tracking) continue;
    ImagePlan plan;
    plan.image = img;
    plan.label = img.Label();
    switch (img.Source.Kind) {
      case richmail::SourceKind::Unknown:
      case richmail::SourceKind::CID:
      case richmail::SourceKind::Data: plan = planEmbeddedImage(*ctx, img, std::move(plan)); break;
      case richmail::SourceKind::Remote:
        if (ctx->parts && ctx->parts->HasLocation(img.Source.Raw)) {
          plan = planEmbeddedImage(*ctx, img, std::move(plan));
        } else {
          plan = planRemoteImage(*ctx, img, std::move(plan));
        }
        break;
    }
    if (plan.emit || plan.blocked || plan.loading) out.emplace(img.Index, std::move(plan));
  }
  return out;
}

// ---- Markers ----

std::optional<std::pair<char, int>> parseImageMarkerLine(std::string_view line) {
  const std::string t = TrimSpace(tui::Strip(line));
  if (!t.starts_with(kMarkOpen) || !t.ends_with(kMarkClose)) return std::nullopt;
  const std::string_view inner = std::string_view(t).substr(kMarkOpen.size(), t.size() - kMarkOpen.size() - kMarkClose.size());
  // The open mark, the kind, at least one digit and the close mark.
  if (inner.size() < 2) return std::nullopt;
  const char kind = inner[0];
  if (static_cast<unsigned char>(kind) >= 0x80) return std::nullopt;
  const std::string_view digits = inner.substr(1);
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return std::pair{kind, n};
}

std::string replaceInlineImageMarkers(std::string_view line, const ImagePlanMap& plans) {
  if (line.find(kMarkOpen) == std::string_view::npos) return std::string(line);
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    if (line.compare(i, kMarkOpen.size(), kMarkOpen) != 0) {
      out += line[i++];
      continue;
    }
    const size_t start = i + kMarkOpen.size();
    const size_t close = line.find(kMarkClose, start);
    if (close == std::string_view::npos || close == start) {
      out.append(kMarkOpen);
      i = start;
      continue;
    }
    // The kind is one character (its bytes); the index follows it.
    auto [cp, n] = DecodeRune(line.substr(start));
    (void)cp;
    const size_t digitsAt = std::min(start + std::max<size_t>(n, 1), close);
    const std::string_view digits = line.substr(digitsAt, close - digitsAt);
    std::string label;
    bool parsed = !digits.empty() && digits.size() <= 9 &&
                  std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (parsed) {
      if (auto it = plans.find(std::stoi(std::string(digits))); it != plans.end()) label = it->second.label;
    }
    out += textForLabel(label, "");
    i = close + kMarkClose.size();
  }
  return out;
}

std::string expandImageMarkers(std::string_view text, const ImagePlanMap& plans, const ImageRenderContext& ctx,
                               std::vector<RenderImage>& placed) {
  std::vector<std::string> out;
  for (const auto& line : richmail::splitLinesOwned(text)) {
    auto marker = parseImageMarkerLine(line);
    if (!marker) {
      out.push_back(replaceInlineImageMarkers(line, plans));
      continue;
    }
    auto it = plans.find(marker->second);
    if (it == plans.end()) {
      out.emplace_back(" ");
      continue;
    }
    const ImagePlan& p = it->second;
    switch (marker->first) {
      case 'B': out.push_back(textForLabel(p.label, kBlockedText)); break;
      case 'L': out.push_back(textForLabel(p.label, kLoadingText)); break;
      case 'I': {
        std::vector<std::string> rows;
        if (ctx.store) rows = ctx.store->backend().PlaceholderRows(p.id, p.place.Cols, p.place.Rows);
        if (rows.empty()) {
          out.push_back(textForLabel(p.label, ""));
          break;
        }
        const std::string pad(static_cast<size_t>(std::max(p.place.OffsetCols, 0)), ' ');
        for (auto& r : rows) out.push_back(pad + r);
        RenderImage ri;
        ri.id = p.id;
        ri.messageID = ctx.messageID;
        ri.sourceCID = p.image.Source.CID;
        ri.sourceLoc = richmail::LocationKey(p.image.Source.Raw);
        ri.image = p.resolved.Decoded;
        ri.placement = p.place;
        ri.label = p.label;
        ri.link = p.image.Link;
        placed.push_back(std::move(ri));
        break;
      }
      default: out.push_back(textForLabel(p.label, "")); break;
    }
  }
  return richmail::joinLines(out);
}

richmail::ImagePlans ReaderImageHooks::plan(richmail::Node& body) {
  manifest_ = richmail::ExtractImages(&body);
  plans_ = buildImagePlans(manifest_.get(), &ctx_);
  richmail::ImagePlans flags;
  for (const auto& [idx, p] : plans_) flags[idx] = {p.emit, p.blocked, p.loading};
  return flags;
}

std::string ReaderImageHooks::expandMarkers(std::string_view text, int) {
  return expandImageMarkers(text, plans_, ctx_, placed);
}

// ---- The model's side ----

std::string imageRenderKey(const Model& m, int64_t messageID) {
  const auto& s = m.reader->images;
  if (!s) return "off";
  if (!s->active()) return "none";
  return fmt::format("{}:{}", s->isAllowed(messageID) ? "true" : "false", s->gen());
}

std::optional<ImageRenderContext> imageContext(const Model& m, int availCols, const db::Message& msg) {
  const auto& s = m.reader->images;
  if (!s || !s->active() || m.styles.PlainUI || TrimSpace(msg.BodyHTML).empty()) return std::nullopt;
  ImageRenderContext ctx;
  ctx.store = s;
  ctx.messageID = msg.ID;
  ctx.allowRemote = s->isAllowed(msg.ID);
  ctx.availCols = availCols;
  ctx.cellGeom = s->cellGeometry();
  if (msg.HasAttachment) {
    db::DB* store = m.db.get();
    const int64_t id = msg.ID;
    ctx.parts = s->partsFor(id, [store, id]() {
      std::vector<richmail::Part> parts;
      if (!store || id == 0) return parts;
      auto atts = store->GetImageParts(id);
      if (!atts) return parts;
      for (auto& a : *atts)
        parts.push_back({a.ContentID, a.ContentLocation, a.ContentType,
                         std::make_shared<const std::string>(std::move(a.Data))});
      return parts;
    });
  } else {
    ctx.parts = richmail::NewPartStore({});
  }
  return ctx;
}

std::vector<db::Attachment> filterRenderedInline(const std::vector<db::Attachment>& atts,
                                                 const std::vector<RenderImage>& images) {
  std::set<std::string> keys;
  for (const auto& img : images) {
    if (std::string c = richmail::CIDKey(img.sourceCID); !c.empty()) keys.insert(fmt::format("{}:cid:{}", img.messageID, c));
    if (std::string l = richmail::LocationKey(img.sourceLoc); !l.empty())
      keys.insert(fmt::format("{}:loc:{}", img.messageID, l));
  }
  if (keys.empty()) return atts;
  std::vector<db::Attachment> out;
  for (const auto& a : atts) {
    if (db::IsInlineImage(a)) {
      const std::string c = richmail::CIDKey(a.ContentID);
      const std::string l = richmail::LocationKey(a.ContentLocation);
      bool drawn = !c.empty() ? keys.contains(fmt::format("{}:cid:{}", a.MessageID, c)) : false;
      if (!drawn && !l.empty()) drawn = keys.contains(fmt::format("{}:loc:{}", a.MessageID, l));
      if (drawn) continue;
    }
    out.push_back(a);
  }
  return out;
}

std::vector<std::string> remoteURLs(std::string_view html, const richmail::PartStore* parts) {
  std::vector<std::string> out;
  if (richmail::isBlank(html)) return out;
  auto doc = richmail::ParseHTML(richmail::normalizeHTMLForRendering(html));
  if (!doc) return out;
  auto manifest = richmail::ExtractImages(doc->Root.get());
  std::set<std::string> seen;
  for (const auto& img : manifest->Images) {
    if (img.Source.Kind != richmail::SourceKind::Remote || img.Source.URL.empty()) continue;
    if (img.Tracking || smallDecorativeHints(img)) continue;
    if (parts && parts->HasLocation(img.Source.Raw)) continue;
    if (seen.insert(img.Source.URL).second) out.push_back(img.Source.URL);
  }
  return out;
}

int countRemoteFailures(const std::vector<RemoteFetchResult>& results) {
  return static_cast<int>(std::count_if(results.begin(), results.end(), [](const auto& r) { return r.err.has_value(); }));
}

std::vector<int64_t> imageConsentMessageIDs(const Model& m) {
  if (m.reader->contentMessageID == 0) return {};
  return {m.reader->contentMessageID};
}

std::vector<std::string> remoteImageURLsForCurrent(const Model& m) {
  const int64_t id = m.reader->contentMessageID;
  if (id == 0) return {};
  std::optional<db::Message> listed;
  const db::Message* msg = nullptr;
  for (const auto& row : m.list->filteredMessages)
    if (row.ID == id) {
      listed = db::MessageOf(row);
      msg = &*listed;
      break;
    }
  if (!msg && m.reader->shown && m.reader->shown->ID == id) msg = &*m.reader->shown;
  if (!msg) return {};
  auto ctx = imageContext(m, m.contentBodyWidth(), *msg);
  if (!ctx) return {};
  return remoteURLs(msg->BodyHTML, ctx->parts.get());
}

void applyImageSetting(Model& m) {
  auto& s = m.reader->images;
  if (!s) s = newUIImageStore(m.cfg.Display.Images);
  if (!s->setEnabled(!imagesSettingOff(m.cfg.Display.Images))) return;
  if (m.reader->bodyCache) m.reader->bodyCache->clear();
  if (m.reader->viewportCache) m.reader->viewportCache->clear();
}

tui::Cmd loadRemoteImages(Model& m) {
  auto& s = m.reader->images;
  if (m.focused != paneReader || m.reader->contentMessageID == 0 || !s || !s->active()) return {};
  for (int64_t id : imageConsentMessageIDs(m)) s->allow(id);
  if (m.reader->bodyCache) m.reader->bodyCache->clear();
  if (m.reader->viewportCache) m.reader->viewportCache->clear();
  const std::vector<std::string> urls = remoteImageURLsForCurrent(m);
  tui::Cmd fetch = s->fetchRemoteImagesCmd(m.reader->contentMessageID, urls);
  m.setViewportForCurrentRow();
  if (urls.empty()) return m.statusAndClear("remote images loaded", false);
  tui::Cmd clear = m.statusAndClear(fmt::format("loading {} remote image(s)…", urls.size()), false);
  return tui::Batch(clear, fetch);
}

tui::Cmd handleRemoteImagesLoaded(Model& m, const RemoteImagesLoadedMsg& msg) {
  if (m.reader->images) m.reader->images->applyRemoteResults(msg.results);
  if (m.reader->bodyCache) m.reader->bodyCache->clear();
  if (m.reader->viewportCache) m.reader->viewportCache->clear();
  if (m.reader->contentMessageID != 0 || m.reader->contentDraftID != 0) m.setViewportForCurrentRow();
  const int failed = countRemoteFailures(msg.results);
  if (failed > 0) return m.statusAndClear(fmt::format("{} remote image(s) could not be loaded", failed), true);
  return {};
}

void handleImageUpload(Model& m, const ImageUploadMsg& msg) {
  if (m.reader->images) m.reader->images->applyUploads(msg.seq, msg.uploads);
}

}  // namespace lp::ui
