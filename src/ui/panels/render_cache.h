// Memos that keep pieces of the screen from being rebuilt while their
// inputs stay the same.
//
// BoundedCache: a locked multi-entry cache with a size limit and
// first-in-first-out eviction (the reader's formatted bodies and viewport
// contents). RenderCache: an unlocked single-slot memo (one key, one value,
// a build function). ModalComposite lays a panel over a cached backdrop,
// rebuilding only the rows whose panel line changed; ModalFinish pads every
// screen row to the full width, once per distinct row.
//
// The model holds these by pointer, so all its copies share them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lp::ui {

template <class K, class V, class Hash = std::hash<K>>
class BoundedCache {
 public:
  explicit BoundedCache(size_t limit) : limit_(limit < 1 ? 1 : limit) { entries_.reserve(limit_); }

  // The value and true when the key is present; the eviction order does
  // not change.
  std::pair<V, bool> get(const K& key) const {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return {V{}, false};
    return {it->second, true};
  }
  // Stores the value. A present key keeps its place; otherwise, when the
  // cache is full, the key inserted first is evicted.
  void put(const K& key, V value) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it != entries_.end()) {
      it->second = std::move(value);
      return;
    }
    if (order_.size() >= limit_) {
      entries_.erase(order_.front());
      order_.pop_front();
    }
    order_.push_back(key);
    entries_.emplace(key, std::move(value));
  }
  void clear() {
    std::lock_guard lock(mu_);
    entries_.clear();
    order_.clear();
  }
  size_t size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
  }
  size_t limit() const { return limit_; }

 private:
  mutable std::mutex mu_;  // guards entries_ and order_
  std::unordered_map<K, V, Hash> entries_;
  std::deque<K> order_;  // first insertion order, oldest first
  size_t limit_;
};

// Null-safe forms: a missing cache finds nothing and stores nothing.
template <class C, class K>
auto cacheGet(const C* cache, const K& key) {
  using R = decltype(cache->get(key));
  return cache ? cache->get(key) : R{};
}
template <class C, class K, class V>
void cachePut(C* cache, const K& key, V value) {
  if (cache) cache->put(key, std::move(value));
}
template <class C>
void cacheClear(C* cache) {
  if (cache) cache->clear();
}

struct RenderCacheStats {
  uint64_t Hits = 0;
  uint64_t Misses = 0;
  int64_t BuildTime = 0;  // nanoseconds, summed over every build
};

template <class K, class V>
class RenderCache {
 public:
  K key{};
  V value{};
  bool valid = false;
  RenderCacheStats* stats = nullptr;  // counted only while attached

  template <class Build>
  const V& Get(const K& k, Build&& build) {
    if (valid && k == key) {
      if (stats) ++stats->Hits;
      return value;
    }
    std::chrono::steady_clock::time_point start;
    if (stats) {
      ++stats->Misses;
      start = std::chrono::steady_clock::now();
    }
    value = build();
    key = k;
    valid = true;
    if (stats)
      stats->BuildTime +=
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    return value;
  }
  void Invalidate() {
    valid = false;
    key = K{};
    value = V{};
  }
};

struct ModalCompositeKey {
  std::string base;
  int x = 0, y = 0, w = 0, h = 0;
  int width = 0, height = 0;
  std::string bg;
  bool shadow = false;
  int profile = 0;
  bool operator==(const ModalCompositeKey&) const = default;
};

// The shadowed backdrop cut into rows, and the parts of each covered row
// left and right of the panel.
struct ModalSlices {
  std::vector<std::string> rows, left, right;
  std::vector<RenderCache<std::string, std::string>> foreground;
};

class ModalComposite {
 public:
  RenderCache<ModalCompositeKey, ModalSlices> prepared;
  RenderCacheStats* rowStats = nullptr;

  // The screen (height lines of width cells) with the modal centred over
  // the base, shadowed when asked: what overlayOnBase draws.
  std::string View(std::string_view base, std::string_view modal, int width, int height, std::string_view bg,
                   bool shadow);
};

struct ModalFinishKey {
  std::string row;
  int width = 0;
  std::string bg;
  int profile = 0;
  bool operator==(const ModalFinishKey&) const = default;
};

class ModalFinish {
 public:
  std::vector<RenderCache<ModalFinishKey, std::string>> rows;
  RenderCacheStats* stats = nullptr;

  // height lines, each exactly width cells on bg.
  std::string View(std::string_view view, int width, int height, std::string_view bg);
};

// ---- Keys of the reader's caches (filled by the reader) ----

struct BodyCacheKey {
  int64_t messageID = 0;
  int width = 0;
  std::string theme;
  bool plainUI = false;
  bool filterLinks = false;
  int64_t fingerprint = 0;
  std::string imageKey;
  bool pgpPlugin = false;
  bool operator==(const BodyCacheKey&) const = default;
};

struct ViewportCacheKey {
  std::string id;  // "msg:%d" or "draft:%d"
  int width = 0;
  int paneWidth = 0;
  std::string theme;
  bool plainUI = false, filterLinks = false, showHeaders = false, showMessageTagsInHeader = false,
       quotesCollapsed = false, actionableLinks = false;
  int64_t fingerprint = 0;
  std::string imageKey;
  std::string tagRow;  // the drawn tag chips: they change with the classification, not the body
  bool operator==(const ViewportCacheKey&) const = default;
};

struct BodyCacheKeyHash {
  size_t operator()(const BodyCacheKey& k) const;
};
struct ViewportCacheKeyHash {
  size_t operator()(const ViewportCacheKey& k) const;
};

}  // namespace lp::ui
