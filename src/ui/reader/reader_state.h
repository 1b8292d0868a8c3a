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
#include "ui/compose/attach_picker.h"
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

// The reader's lines as last drawn, kept while a mouse selection is dragged.
struct ReaderSelectionView {
  bool valid = false;
  int width = 0, height = 0, offset = 0;
  bool focused = false;
  std::vector<std::string> lines;
};

struct ReaderPoint {
  int row = 0, col = 0;
  bool operator==(const ReaderPoint&) const = default;
};

struct ReaderMouseSelection {
  ReaderPoint anchor, end;
  bool dragging = false, moved = false, pending = false;
  int x = 0, y = 0;
  uint64_t generation = 0;
  std::shared_ptr<ReaderSelectionView> view;
};

struct ReaderState {
  tui::Viewport viewport;
  // Shared with the cached render of the message shown.
  SharedList<std::string> contentLinks;
  std::shared_ptr<const std::map<std::string, std::string>> contentLinkLabels;
  SharedList<int> contentLinkRows;
  int contentLinkIdx = -1;
  std::string contentLinkContext;
  std::string contentFocusedLink;
  int64_t contentMessageID = 0;
  int64_t contentDraftID = 0;
  bool contentFocusPending = false;
  int contentFocusLine = 0;
  int contentLineCount = 0;
  SharedList<bool> contentFocusable;
  ReaderMouseSelection readerMouse;
  // Shared with the cached pane content.
  SharedList<std::string> contentLines;
  SharedList<std::string> contentLineLinks;
  tui::TextInput contentSearchInput;
  std::string contentSearchQuery;
  std::vector<int> contentSearchMatches;
  int contentSearchIdx = -1;
  bool contentSelectionActive = false;
  int contentSelectionAnchor = 0;
  bool contentSelectionAll = false;
  std::vector<db::Attachment> contentAttachments;
  bool contentQuotesCollapsed = false;
  bool contentShowHeaders = false;
  FilePicker saveAttachPicker;
  SourceState source;
  std::shared_ptr<MessageBodyCache> bodyCache;
  std::shared_ptr<ViewportContentCache> viewportCache;
  std::shared_ptr<UiImageStore> images;
  // The message shown, as loaded.
  std::optional<db::Message> shown;
};

}  // namespace lp::ui
