// Helpers of the dashboard chrome, layout engine, widgets and images,
// exposed for their tests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "larkkit/soft_panel.h"
#include "tui/style/color.h"

namespace larkkit::internal {

// Text painted fg on bg (an empty colour sets none).
std::string paint(std::string_view text, std::string_view fg, std::string_view bg, bool bold = false);
// n blanks on bg (none for n ≤ 0).
std::string blanksOn(int n, std::string_view bg);
std::string repeatText(std::string_view s, int n);

// Caller text made safe to style: escape sequences removed, invalid UTF-8
// replaced, control characters dropped. cleanLine also turns tabs and line
// feeds into blanks; cleanText keeps line feeds.
std::string cleanLine(std::string_view s);
std::string cleanText(std::string_view s);
// Unicode upper case, code point by code point.
std::string upperText(std::string_view s);

// Glyphs, bands and whether the style table's sparkline style is banded.
std::tuple<std::vector<std::string>, std::vector<double>, bool> bandedRamp(const Renderer& r);
std::string renderBandedSparkline(const Renderer& r, const std::vector<double>& values,
                                  const std::vector<std::string>& glyphs, const std::vector<double>& bands, int width,
                                  std::string_view bg);
std::string renderHints(const Renderer& r, std::string_view bg, std::string_view keyBg, std::string_view keyFg,
                        std::string_view labelFg, int width, const std::vector<KeyHint>& hints);

// Layout engine.
int splitRatio(int total, double ratio);
std::array<int, 3> columnSizes(int width, std::array<double, 3> ratios);
std::string applyScrollOffset(std::string_view text, int offset);
std::string renderPane(const Renderer& r, const Pane& p, int width, int height);
std::string renderStatus(const Renderer& r, std::string_view left, std::string_view right, int width);
std::string renderOverlay(const Renderer& r, const Overlay& o, int width);
std::string overlayOnBase(std::string_view base, std::string_view box, int width, int height, std::string_view bg,
                          bool shadow, std::string_view shadowColor);
std::string placeBoxAt(std::string_view base, std::string_view box, int x, int y, int width, int height,
                       std::string_view bg);
std::string blendShadowRect(std::string_view base, int sx, int sy, int bw, int bh, int width, int height,
                            std::string_view bg, std::string_view shadowColor);

// Widgets.
std::string dashPair(const Renderer& r, std::string_view label, std::string_view value, int labelWidth,
                     std::string_view bg);
std::string joinFit(const std::vector<std::string>& parts, int gap, int width);
std::int64_t daysBetween(const ZonedTime& from, const ZonedTime& to);
std::string dayLabel(const ZonedTime& day, const ZonedTime& now);
std::string clockTime(const ZonedTime& t, bool hour24);
std::string clockDigits(const ZonedTime& t, bool hour24);
double dayFraction(const ZonedTime& t);
std::vector<std::string> bigTime(const Renderer& r, std::string_view text);
std::vector<std::string> analogClock(const ZonedTime& t);
std::pair<std::string, std::string> wrapFirst(std::string_view text, int width);
std::string elideMiddle(std::string_view text, int width);

// Images.
std::pair<int, int> fitCells(ImageBounds b, int width, int height, double aspect);
ImageBounds halfCell(ImageBounds b, int cols, int rows, int col, int row, int half);
std::array<std::uint8_t, 4> sampleRegion(const Image& img, ImageBounds rect, std::array<std::uint8_t, 3> bg);
using EnvLookup = std::function<std::string(const char*)>;
bool placeholderCells(const EnvLookup& env, tui::Profile depth);
ImageFrame renderImageWith(const Renderer& r, const std::shared_ptr<const Image>& img, int width, int height,
                           const EnvLookup& env, tui::Profile depth);
// RenderImage's text: the frame, counted as written.
std::string renderImageTextWith(const Renderer& r, const std::shared_ptr<const Image>& img, int width, int height,
                                const EnvLookup& env, tui::Profile depth);
// Empties the transmission cache (tests).
void resetTransmissions();
// The kitty commands that transmit PNG data as image `id` shown in cols x rows
// cells: chunks of at most 4096 base64 bytes each.
std::string kittyTransmit(std::string_view png, std::uint32_t id, int cols, int rows);

}  // namespace larkkit::internal
