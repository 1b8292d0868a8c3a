// The reader's part of the model: what the content pane shows (its line
// model, links, attachments), the focus line, find and line selection, the
// source overlay, and the caches of rendered bodies and pane contents.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/types.h"
#include "tui/widgets/filepicker.h"
#include "tui/widgets/textinput.h"
#include "tui/widgets/viewport.h"
#include "ui/panels/render_cache.h"
#include "ui/reader/render_result.h"
#include "ui/reader/shared_list.h"

namespace lp::ui {

// The raw message shown by the source overlay; emptied when it closes.
struct SourceState {
  int64_t messageID = 0;
  std::string subject;
  bool pending = false;
  std::string err;
  std::string raw;
  tui::Viewport vp;
};

// One rendered pane content. Cached values are shared and never changed:
// loading the pane points the viewport and the reader's line lists at them.
struct ViewportContent {
  std::vector<int> linkRows;           // content line of each LINKS row
  std::string content;                 // styled text loaded into the viewport
  std::vector<std::string> styled;     // content split into the viewport's lines
  std::vector<std::string> lines;      // plain lines
  std::vector<std::string> lineLinks;  // first hyperlink target per line
  std::vector<bool> focusable;
  std::vector<RenderImage> images;     // images drawn in the content
};

using ViewportContentCache = BoundedCache<ViewportCacheKey, std::shared_ptr<const ViewportContent>, ViewportCacheKeyHash>;

class UiImageStore;

}  // namespace lp::ui
