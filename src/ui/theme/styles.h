// The client's style table: every screen draws with these named styles,
// built from one theme, the display density and the pane-corner setting.
#pragma once

#include <string>
#include <string_view>

#include "larkkit/theme.h"
#include "tui/style/style.h"

namespace lp::ui {

struct Styles {
  larkkit::Theme Theme;
  bool PlainUI = false;          // the "vt52" theme: ASCII borders and glyphs
  std::string Density;           // "compact" or "comfortable"
  bool RoundedCorners = false;   // pane_corners "round"

  tui::Style PaneHeaderActive, PaneHeaderInactive;
  tui::Style FeedItem, FeedItemSelected, FeedItemSelectedFocused, FeedItemSelectedUnfocused, UnreadBadge;
  tui::Style ArticleUnread, ArticleRead, ArticleSelected, ArticleTime, UnreadDot;
  tui::Style ContentTitle, ContentMeta, ContentBody, ContentFocusLine, SearchMatch;
  tui::Style StatusBar, StatusError, StatusSpinner, StatusHint, StatusBarJoiner, StatusNotice;
  tui::Style Overlay, OverlayTitle, OverlayHint;
  tui::Style InputFocused, InputUnfocused, InputLabel;
  tui::Style HelpSection, HelpSectionBody, HelpKey, HelpDesc;
  tui::Style Spinner;

  // The bordered frame of a main-screen pane.
  tui::Style PaneFrame(bool focused) const;
  // Screen lines per list entry: 1 in compact density, else 2.
  int ListItemLineStride() const;
};

// density and corners are the raw display settings; they are normalised here.
Styles BuildStyles(const larkkit::Theme& theme, std::string_view density, std::string_view paneCorners);

}  // namespace lp::ui
