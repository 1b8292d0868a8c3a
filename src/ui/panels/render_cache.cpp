/*
 * Speeds up drawing a modal over a base view by keeping finished pieces between frames, and
 * supplies hashes for two other cache keys. ModalComposite first caches the backdrop cut around
 * the modal, then each covered row by its modal line, so a change inside the modal redraws only
 * the lines that differ. ModalFinish caches each screen row by its text, width, background and
 * colour profile. Both compare against the stored key in place and copy strings only on a miss.
 */
#include "ui/panels/render_cache.h"

#include <algorithm>

#include "larkkit/color.h"
#include "tui/style/color.h"
#include "tui/style/style.h"
#include "tui/style/text.h"
#include "ui/panels/compositing.h"
#include "ui/panels/text.h"

namespace lp::ui {

namespace {

// The running seed feeds back in through the shifts, so the order of the fields affects the
// result.
void mix(size_t& seed, size_t v) { seed ^= v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

template <class T>
void mixValue(size_t& seed, const T& v) {
  mix(seed, std::hash<T>{}(v));
}

}  // namespace

// Equal keys must give equal hashes, so a field hashed here must also count in the key's equality.
// Leaving one out would only cost more collisions.
size_t BodyCacheKeyHash::operator()(const BodyCacheKey& k) const {
  size_t s = 0;
  mixValue(s, k.messageID);
  mixValue(s, k.width);
  mixValue(s, k.theme);
  mixValue(s, k.plainUI);
  mixValue(s, k.filterLinks);
  mixValue(s, k.fingerprint);
  mixValue(s, k.imageKey);
  mixValue(s, k.pgpPlugin);
  return s;
}

size_t ViewportCacheKeyHash::operator()(const ViewportCacheKey& k) const {
  size_t s = 0;
  mixValue(s, k.id);
  mixValue(s, k.width);
  mixValue(s, k.paneWidth);
  mixValue(s, k.theme);
  // Each switch has its own bit, so plainUI with showHeaders gives 1 + 4 = 5. A further switch
  // would take 64u.
  unsigned flags = (k.plainUI ? 1u : 0u) | (k.filterLinks ? 2u : 0u) | (k.showHeaders ? 4u : 0u) |
                   (k.showMessageTagsInHeader ? 8u : 0u) | (k.quotesCollapsed ? 16u : 0u) |
                   (k.actionableLinks ? 32u : 0u);
  mixValue(s, flags);
  mixValue(s, k.fingerprint);
  mixValue(s, k.imageKey);
  mixValue(s, k.tagRow);
  return s;
}

std::string ModalComposite::View(std::string_view base, std::string_view modal, int width, int height,
                                 std::string_view bg, bool shadow) {
  if (width <= 0 || height <= 0) return "";
  auto lines = tui::SplitLines(modal);
  const int h = static_cast<int>(lines.size());
  const int w = tui::Width(modal);
  // The modal is centred, and one larger than the screen starts at 0: a width of 80 and a modal of
  // 60 give x = 10.
  const int y = std::max((height - h) / 2, 0);
  const int x = std::max((width - w) / 2, 0);
  const int profile = static_cast<int>(tui::ColorProfile());
  // The backdrop is most of the key: compare it in place and copy it only
  // when the slices are rebuilt.
  const auto& k = prepared.key;
  // The cheap comparisons come first and the long base text last, so a moved or resized modal is
  // noticed without reading the backdrop. The modal counts here only by its size.
  const bool same = prepared.valid && k.x == x && k.y == y && k.w == w && k.h == h && k.width == width &&
                    k.height == height && k.bg == bg && k.shadow == shadow && k.profile == profile && k.base == base;
  // A match skips Get, so the hit is counted by hand.
  if (same && prepared.stats) ++prepared.stats->Hits;
  ModalCompositeKey key;
  if (!same) key = {std::string(base), x, y, w, h, width, height, std::string(bg), shadow, profile};
  const ModalSlices& slices = same ? prepared.value : prepared.Get(key, [&] {
    ModalSlices s;
    std::string canvas = clampView(base, width, height, bg);
    // The shadow lies one cell right and down, and is blended in before the cuts below so that the
    // right-hand pieces include it.
    if (shadow)
      canvas = blendShadowRect(canvas, x + 1, y + 1, w, h, width, height, bg, larkkit::shadowColor(bg));
    const std::string fitted = clampView(canvas, width, height, bg);
    for (auto row : tui::SplitLines(fitted)) s.rows.emplace_back(row);
    const size_t n = static_cast<size_t>(height);
    // Forces one entry per screen row, because the loops below index by row number without
    // checking.
    s.rows.resize(n);
    s.left.assign(n, "");
    s.right.assign(n, "");
    s.foreground.assign(n, {});
    auto canvasRows = tui::SplitLines(canvas);
    // Only covered rows need side pieces, and a modal taller than the screen stops at its last
    // row. With x = 10, w = 60 and width 80, the pieces span columns 0 to 10 and 70 to 80.
    for (int i = y; i < std::min(y + h, height); ++i) {
      auto row = i < static_cast<int>(canvasRows.size()) ? canvasRows[static_cast<size_t>(i)] : std::string_view();
      s.left[static_cast<size_t>(i)] = tui::Cut(row, 0, x);
      s.right[static_cast<size_t>(i)] = tui::Cut(row, x + w, width);
    }
    return s;
  });
  // The row caches live in the prepared slices: a new backdrop brings a
  // fresh set.
  // Covered rows are settled first so the screen is written into one
  // allocation of its final size, as in ModalFinish::View.
  auto& rowCaches = prepared.value.foreground;
  std::vector<const std::string*> screenRows(static_cast<size_t>(height));
  size_t size = static_cast<size_t>(height - 1);
  for (int i = 0; i < height; ++i) {
    const auto idx = static_cast<size_t>(i);
    if (i >= y && i < y + h) {
      auto& cache = rowCaches[idx];
      cache.stats = rowStats;
      const std::string_view line = lines[static_cast<size_t>(i - y)];
      // The modal line is enough as a key because position, width, background and profile belong
      // to the prepared key, whose change empties these caches.
      if (cache.valid && cache.key == line) {
        if (rowStats) ++rowStats->Hits;
      } else {
        std::string key(line);
        // The line is joined straight to its side pieces, so each modal line must fill w cells; a
        // shorter one would pull the right piece leftwards.
        cache.Get(key, [&] { return clampView(slices.left[idx] + key + slices.right[idx], width, 1, bg); });
      }
      // These pointers stay valid because neither vector is resized before the rows are joined.
      screenRows[idx] = &cache.value;
    } else {
      screenRows[idx] = &slices.rows[idx];
    }
    size += screenRows[idx]->size();
  }
  std::string out;
  out.reserve(size);
  for (int i = 0; i < height; ++i) {
    if (i > 0) out += '\n';
    out += *screenRows[static_cast<size_t>(i)];
  }
  return out;
}

std::string ModalFinish::View(std::string_view view, int width, int height, std::string_view bg) {
  if (width <= 0 || height <= 0) return "";
  auto lines = tui::SplitLines(view);
  // Rows are cached by screen position. A new height drops them all, while a new width keeps the
  // entries and lets each miss on its key.
  if (static_cast<int>(rows.size()) != height) rows.assign(static_cast<size_t>(height), {});
  const int profile = static_cast<int>(tui::ColorProfile());
  const tui::Style fill = tui::Style().Width(width).Height(1).Background(bg);
  // Every row is settled in its cache first, so the screen is written into
  // one allocation of its final size instead of growing row by row.
  size_t size = static_cast<size_t>(height - 1);
  for (int i = 0; i < height; ++i) {
    // A view with too few lines is filled up with blank background rows; lines past height are
    // ignored.
    std::string_view line = i < static_cast<int>(lines.size()) ? lines[static_cast<size_t>(i)] : std::string_view();
    auto& cache = rows[static_cast<size_t>(i)];
    cache.stats = stats;
    const auto& k = cache.key;
    if (cache.valid && k.width == width && k.profile == profile && k.bg == bg && k.row == line) {
      if (stats) ++stats->Hits;
    } else {
      cache.Get(ModalFinishKey{std::string(line), width, std::string(bg), profile},
                [&] { return fill.Render(clampView(line, width, 1, bg)); });
    }
    size += cache.value.size();
  }
  std::string out;
  out.reserve(size);
  for (int i = 0; i < height; ++i) {
    if (i > 0) out += '\n';
    out += rows[static_cast<size_t>(i)].value;
  }
  return out;
}

}  // namespace lp::ui
