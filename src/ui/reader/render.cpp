/*
 * Turns a stored message into styled terminal text with its links, labels and images, and formats
 * the rows of the link list. renderMessageForDisplay lays the PGP overlay over the message, asks
 * the body cache, and on a miss fills a context and runs the render chain. The chain tries the
 * Reddit, HTML and plain-text renderers in that order and takes the first result with ok set, so a
 * renderer declines by leaving ok false. Finished results are frozen as shared const objects, so
 * changes to a body have to happen before that point.
 */
#include "ui/reader/render.h"
#include "richmail/text_patterns.h"

#include "base/regex.h"
#include "base/strings.h"
#include "richmail/html_render.h"
#include "richmail/links.h"
#include "richmail/markdown_render.h"
#include "richmail/plain_format.h"
#include "richmail/reddit.h"
#include "richmail/text.h"
#include "tui/style/text.h"
#include "ui/input/feature_calls.h"
#include "ui/model/model.h"
#include "ui/reader/content.h"
#include "ui/reader/pgp_reader.h"
#include "ui/reader/reader_state.h"
#include "ui/theme/color.h"

namespace lp::ui {

namespace {

// Pads each line rather than the first alone, so a wrapped body moves right as one block. Callers
// narrow the width by the same indent beforehand.
std::string indentBlock(const std::string& text, int indent) {
  if (indent <= 0) return text;
  std::string pad(static_cast<size_t>(indent), ' ');
  std::vector<std::string> lines;
  for (auto& l : richmail::splitLinesOwned(text)) lines.push_back(pad + l);
  return richmail::joinLines(lines);
}

// Text drawn from a message: no controls, no marks of the renderer.
std::string outsideLine(std::string_view s) {
  std::string out = richmail::stripRendererMarkers(richmail::stripEmailInvisibles(s));
  // Line breaks and tabs go, so a label from the message cannot spread over several rows.
  std::erase_if(out, [](char c) { return c == '\n' || c == '\t'; });
  return richmail::cleanLinkLabel(out);
}

}  // namespace

// Takes the context by value, so the caller's copy keeps its full width. Width 80 gives 79 and
// indent 1; width 1 gives 1 and indent 0.
std::pair<MessageRenderContext, int> indentedBody(MessageRenderContext ctx) {
  int indent = ctx.width > 1 ? 1 : 0;
  ctx.width = std::max(ctx.width - indent, 1);
  ctx.body = ctx.body.Width(ctx.width);
  return {std::move(ctx), indent};
}

MessageRenderResult renderRedditMessage(const MessageRenderContext& ctx) {
  MessageRenderResult r;
  if (ctx.message.BodyHTML.empty() || !isRedditMessage(ctx.message)) return r;
  auto [ictx, indent] = indentedBody(ctx);
  std::string digest;
  // A digest that cannot be built leaves ok false, and the same message goes on to the HTML
  // renderer.
  if (!richmail::renderRedditDigestHTML(ctx.message.BodyHTML, ictx.width, ctx.plainUI, ctx.theme, digest)) return r;
  r.links = richmail::extractRedditPostLinks(ctx.message.BodyHTML);
  auto labels = richmail::extractHTMLLinks(ctx.message.BodyHTML).Labels;
  for (const auto& l : r.links)
    if (auto it = labels.find(l); it != labels.end()) r.linkLabels[l] = it->second;
  r.body = indentBlock(ictx.body.Render(digest), indent);
  r.ok = true;
  return r;
}

MessageRenderResult renderHTMLMessage(const MessageRenderContext& ctx) {
  MessageRenderResult r;
  if (ctx.message.BodyHTML.empty()) return r;
  richmail::LinkList links;
  std::optional<ReaderImageHooks> hooks;
  if (ctx.images) hooks.emplace(*ctx.images);
  auto html = richmail::renderHTMLBody(ctx.message.BodyHTML, ctx.width, ctx.plainUI, ctx.filterLinks, ctx.theme,
                                       hooks ? &*hooks : nullptr, &links);
  // Styling is stripped before the test, because escape sequences around blanks would count as
  // text. A blank result lets the plain-text body have its turn.
  if (richmail::isBlank(tui::Strip(html.Text))) return r;
  r.body = std::move(html.Text);
  if (hooks) r.images = std::move(hooks->placed);
  r.links = std::move(links.Links);
  r.linkLabels = std::move(links.Labels);
  r.ok = true;
  return r;
}

MessageRenderResult renderPlainTextMessage(const MessageRenderContext& ctx) {
  MessageRenderResult r;
  auto [ictx, indent] = indentedBody(ctx);
  if (ctx.message.BodyText.empty()) return r;
  std::string text = ctx.message.BodyText;
  // Addresses are cut from the displayed copy only. The links below are read from the untouched
  // BodyText, so they stay in the list.
  if (ctx.filterLinks) {
    const Regex& web = richmail::textPatterns().LinkURL;
    text = web.ReplaceAllLiteral(text, "");
  }
  std::string body = richmail::formatArticleBody(text, ictx.width, ctx.plainUI, ctx.theme);
  r.body = indentBlock(body, indent);
  r.links = richmail::extractActionableLinks(ctx.message.BodyText);
  r.ok = true;
  return r;
}

MessageRenderResult renderMessageWithContext(const MessageRenderContext& ctx) {
  // Reddit has to come before HTML: its messages carry an HTML body too, which the general
  // renderer would take first.
  for (auto fn : {renderRedditMessage, renderHTMLMessage, renderPlainTextMessage}) {
    auto r = fn(ctx);
    if (r.ok) return r;
  }
  auto [ictx, indent] = indentedBody(ctx);
  MessageRenderResult r;
  r.body = indentBlock(ictx.body.Render("No message body."), indent);
  r.ok = true;
  return r;
}

std::shared_ptr<const MessageRenderResult> renderMessageForDisplay(const Model& m, const db::Message& msg, int width) {
  db::Message shown = pgpOverlay(m, msg);
  BodyCacheKey key;
  key.messageID = msg.ID;
  key.width = width;
  key.theme = m.styles.Theme.Name;
  key.plainUI = m.styles.PlainUI;
  key.filterLinks = m.cfg.Display.FilterLinks;
  // Measured on the overlaid bodies, not the stored ones: a decode that changes the total from 300
  // to 1200 bytes misses the entry made before it.
  key.fingerprint = static_cast<int64_t>(shown.BodyText.size() + shown.BodyHTML.size());
  key.imageKey = imageRenderKey(m, msg.ID);
  key.pgpPlugin = pgpPluginLoaded(m);
  // Messages with ID 0 skip the cache here and at the put below, since the ID could not tell two
  // of them apart.
  if (msg.ID != 0 && m.reader->bodyCache) {
    auto [hit, ok] = m.reader->bodyCache->get(key);
    if (ok) return hit;
  }
  MessageRenderContext ctx;
  // The sizes for the key are read before this move empties shown, and imageContext below needs
  // the message already in place.
  ctx.message = std::move(shown);
  ctx.width = width;
  ctx.theme = m.styles.Theme;
  ctx.plainUI = m.styles.PlainUI;
  ctx.filterLinks = m.cfg.Display.FilterLinks;
  ctx.body = m.styles.ContentBody.Width(width);
  ctx.images = imageContext(m, width, ctx.message);
  MessageRenderResult r = renderMessageWithContext(ctx);
  // An encrypted message not yet decoded shows the callout in place of its
  // body; the links, labels and images found stay with it.
  if (pgpEncryptedUnread(m, msg)) {
    auto [ictx, indent] = indentedBody(ctx);
    r.body = indentBlock(ictx.body.Render(pgpCallout(m)), indent);
  }
  auto shared = std::make_shared<const MessageRenderResult>(std::move(r));
  if (msg.ID != 0 && m.reader->bodyCache) m.reader->bodyCache->put(key, shared);
  return shared;
}

// The prefix takes two columns whether selected or not, so moving the selection does not shift the
// text.
std::string contentLinkText(const std::string& url, const std::string& rawLabel, int width, bool selected) {
  std::string prefix = selected ? "> " : "  ";
  std::string label = outsideLine(rawLabel);
  std::string shownURL = outsideLine(url);
  if (url.size() > 7 && EqualFoldASCII(std::string_view(url).substr(0, 7), "mailto:"))
    return tui::Truncate(prefix + "[mailto: " + (label.empty() ? "email action" : label) + "]", width);
  if (!label.empty() && label != url) {
    std::string host = richmail::linkHost(url);
    std::string suffix = host.empty() ? "" : " (" + outsideLine(host) + ")";
    if (richmail::linkLabelMismatch(label, url)) label = "! " + label;
    // The host is kept whole at the label's expense: at width 40 a 14-column suffix leaves 26 for
    // the label. With 7 columns or fewer left, the row is truncated as a whole.
    int room = width - tui::Width(suffix);
    if (room > 7) return tui::Truncate(prefix + label, room) + suffix;
    return tui::Truncate(prefix + label + suffix, width);
  }
  return tui::Truncate(prefix + shownURL, width);
}

}  // namespace lp::ui
