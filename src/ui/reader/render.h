// The reader's render chain: the body of a stored message as terminal text
// (HTML renderer, else plain-text formatter, else "No message body."), its
// links and their labels, cached per message and display setting.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "db/types.h"
#include "larkkit/theme.h"
#include "tui/style/style.h"
#include "ui/reader/render_result.h"

namespace lp::ui {

struct Model;

struct MessageRenderContext {
  db::Message message;
  int width = 0;
  larkkit::Theme theme;
  bool plainUI = false;
  bool filterLinks = false;
  tui::Style body;
  std::optional<ImageRenderContext> images;  // none: images as labels
};

// Width less the one-column indent (none at width 1).
std::pair<MessageRenderContext, int> indentedBody(MessageRenderContext ctx);
MessageRenderResult renderRedditMessage(const MessageRenderContext& ctx);
MessageRenderResult renderHTMLMessage(const MessageRenderContext& ctx);
MessageRenderResult renderPlainTextMessage(const MessageRenderContext& ctx);
MessageRenderResult renderMessageWithContext(const MessageRenderContext& ctx);
// The cached result for this message and display setting (rendered and
// stored on a miss); shared, never changed.
std::shared_ptr<const MessageRenderResult> renderMessageForDisplay(const Model& m, const db::Message& msg, int width);

// The LINKS section: heading and one row per link (label, host, "! " when the
// label names another site), each indented by one blank.
std::string contentLinkText(const std::string& url, const std::string& label, int width, bool selected);
std::string renderContentLinks(const Model& m, int width, bool withSelection = true);

}  // namespace lp::ui
