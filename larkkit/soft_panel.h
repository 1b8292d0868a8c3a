// The toolkit's renderer and its soft panels: a framed panel whose top edge
// carries a prefix and a title, a padded body, selectable rows with a
// two-cell rail, and a key-hint footer. Every function is pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "larkkit/overlay.h"
#include "larkkit/styles.h"

namespace larkkit {


struct SoftPanel {
  std::string Prefix;   // muted, before the title
  std::string Title;
  std::string Content;  // the body, lines separated by "\n"
  int Width = 0;        // inner width; 48 when below 1
};

struct SoftRow {
  std::string Prefix;
  std::string Text;
  std::string Suffix;  // right-aligned; may be styled
  bool Selected = false;
  bool Muted = false;
  bool Accent = false;
};

struct SoftHint {
  std::string Key;
  std::string Label;
};

struct Renderer {
  larkkit::Styles Styles;
  double CellAspect = 2;  // cell height / width, 0.5..8
  double CellWidth = 8;   // 1..40

  // The key's glyph for hints (unchanged on plain themes).
  std::string keyGlyph(std::string_view key) const;
  std::string RenderSoftPanel(const SoftPanel& p) const;
  Overlay SoftPanelOverlay(const SoftPanel& p) const;
  std::string RenderSoftBody(int width, std::string_view body) const;
  std::string RenderSoftRow(const SoftRow& row, int width) const;
  std::string RenderSoftRowOn(const SoftRow& row, int width, std::string_view surface) const;
  std::string SoftRail(bool selected, std::string_view bg) const;
  std::string RenderSoftHints(int width, const std::vector<SoftHint>& hints) const;
};

Renderer NewRenderer(const StyleOptions& opts);

// The colours of one soft panel.
struct softChrome {
  std::string surface, accent, border, text, muted, selection, selectionText;
  bool plain = false;
};
softChrome newSoftChrome(const Styles& s);
softChrome newSoftChromeOn(const Styles& s, std::string_view surface);

// The text cut to width cells (no tail), its background kept continuous on
// bg and padded with blanks on bg: exactly max(width, 0) cells.
std::string padStyled(std::string_view text, int width, std::string_view bg);

}  // namespace larkkit
