// The content pane's text for the message under the cursor: header lines,
// the rendered body, and the LINKS section, loaded into the reader viewport.
#include "richmail/text.h"
#include "tui/style/text.h"
#include "ui/model/display_text.h"
#include "ui/model/model.h"
#include "ui/reader/render.h"

namespace lp::ui {

namespace {
std::vector<std::string> messageLines(const Model& model, const db::Message& m, bool headers, int width,
                                      const messageRenderResult& body) {
  std::vector<std::string> lines;
  auto add = [&](const std::string& label, const std::string& value) {
    std::string v = unescapeDisplayText(value);
    if (!v.empty()) lines.push_back(label + v);
  };
  add("From: ", m.From);
  add("To: ", m.To);
  if (headers) add("Cc: ", m.CC);
  add("Subject: ", m.Subject);
  lines.emplace_back();
  std::string wrapped = normalizeHardBreaks(body.body);
  if (model.cfg.Display.ActionableLinks && !body.links.empty()) wrapped += "\n\n" + renderContentLinks(model, width);
  size_t start = 0;
  while (start <= wrapped.size()) {
    size_t nl = wrapped.find('\n', start);
    lines.push_back(wrapped.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}
}  // namespace

void Model::setViewportForCurrentRow() {
  const db::Message* m = currentMessage();
  if (!m) {
    clearViewportMessage();
    return;
  }
  reader.viewport.width = contentBodyWidth();
  reader.viewport.height = contentBodyHeight();
  bool same = reader.contentMessageID == m->ID;
  reader.contentMessageID = m->ID;
  reader.contentDraftID = 0;
  reader.shown = *m;
  messageRenderResult body = renderMessageForDisplay(*this, *m, contentBodyWidth());
  if (!same || reader.contentLinks != body.links) {
    reader.contentLinks = body.links;
    reader.contentLinkLabels = body.linkLabels;
    if (reader.contentLinkIdx >= static_cast<int>(reader.contentLinks.size())) reader.contentLinkIdx = -1;
  }
  reader.contentLines = messageLines(*this, *m, reader.contentShowHeaders, contentBodyWidth(), body);
  reader.contentLineCount = static_cast<int>(reader.contentLines.size());
  reader.contentFocusable = focusableFromLines(reader.contentLines);
  int offset = same ? reader.viewport.YOffset() : 0;
  reader.viewport.SetLines(reader.contentLines);
  reader.viewport.SetYOffset(offset);
  if (!same) {
    reader.contentLinkIdx = -1;
    reader.contentSearchMatches.clear();
    reader.contentSearchIdx = -1;
  }
}

void Model::clearViewportMessage() {
  reader.contentMessageID = 0;
  reader.contentDraftID = 0;
  reader.shown.reset();
  reader.contentLines.clear();
  reader.contentLineCount = 0;
  reader.contentFocusable.clear();
  reader.contentLinks.clear();
  reader.contentLinkIdx = -1;
  reader.viewport.SetLines({});
  reader.viewport.SetYOffset(0);
}

}  // namespace lp::ui
