// The content pane: the text laid out for the shown message or draft
// (title, meta line, full headers, body, LINKS, attachments), its line
// model (plain lines, per-line link targets, LINKS rows, focusable lines),
// the cache of whole pane contents, and the pane's drawing.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/drafts.h"
#include "db/types.h"
#include "ui/reader/reader_state.h"

namespace lp::ui {

struct Model;

// ---- Pieces of the layout ----

// "Tue, 07 Mar 2023 09:05" and "Tue, 07 Mar 2023 09:05:33 +0100", local time.
std::string formatReaderDate(db::Time t);
std::string formatHeaderDate(db::Time t);
// Mail from the social-news service, drawn as a digest of posts.
bool isRedditMessage(const db::Message& msg);
// One line of a header value safe to draw: no controls, no renderer marks.
std::string readerHeaderText(std::string_view value);

std::string renderFullHeaders(const Model& m, int width, const db::Message& msg);
std::string renderAttachmentListFor(const Model& m, const std::vector<db::Attachment>& atts, int width);
// Plain text of LINKS row i for a row width; one styled row for the body width.
std::string contentLinkTextAt(const Model& m, int i, int width, bool selected);
std::string renderContentLinkRow(const Model& m, int i, int width, bool selected);

struct ContentLayout {
  std::string content;
  int linkStart = -1;  // content line of the first LINKS row, -1 without the section
  std::vector<RenderImage> images;
};
// The row of the message's tag chips under the meta line, or "" when the
// option is off or the message has none.
std::string renderContentMessageTags(const Model& m, int width, const db::Message& msg);
// tagRow: the message's renderContentMessageTags, drawn under the meta line.
ContentLayout renderMessageContentLayout(const Model& m, const db::Message& msg, const std::string& tagRow);
std::string renderDraftContent(const Model& m, const db::Draft& d);

// ---- The line model ----

// The target of the first hyperlink (OSC 8) in a styled line, or "".
std::string firstOSC8Target(std::string_view line);
// The image placeholder character and the marks that follow it removed.
std::string stripImagePlaceholders(std::string_view line);
// The styled lines, plain lines and per-line link targets of styled content
// (the link list is empty when the splits differ).
struct ContentLineLists {
  std::vector<std::string> styled, lines, links;
};
ContentLineLists contentDisplayLines(std::string_view content);

ViewportCacheKey viewportContentKey(const Model& m, std::string id, int64_t fingerprint, std::string imageKey);
// The cached pane content for the key (rendered and stored on a miss).
std::shared_ptr<const ViewportContent> viewportContentFor(const Model& m, const ViewportCacheKey& key,
                                   const std::function<ContentLayout()>& render);

// ---- Loading the pane ----

void setViewportMessage(Model& m, const db::Message& msg);
void setViewportDraft(Model& m, const db::Draft& d);
// Writes the selected LINKS row into a private copy of the lines.
void updateContentLinkLine(Model& m);

// The pane's inner lines: pane header, find bar, and the visible content
// with the focus line, matches and selection drawn over it.
std::vector<std::string> contentPaneLines(const Model& m);

}  // namespace lp::ui
