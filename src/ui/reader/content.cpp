/*
 * Builds what the reader pane shows for a message or a draft and loads it into the reader state.
 * setViewportMessage and setViewportDraft first gather links and attachments, then ask
 * viewportContentFor for the layout, which comes from a cache or is rendered, and pass it to
 * loadContent. The result holds styled lines, plain lines, link targets and focusable flags that
 * share one line numbering, so selection, search and links can refer to the same row. The cached
 * content is shared and stays unchanged; contentPaneLines adds focus and mouse selection to the
 * visible lines when it draws.
 */
#include "ui/reader/content.h"

#include "imap/message_parse.h"
#include "ui/reader/images.h"
#include "ui/reader/mouse_selection.h"

#include <algorithm>
#include <ctime>

#include <utf8proc.h>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/utf8.h"
#include "conversation/conversation.h"
#include "db/db.h"
#include "richmail/markdown_render.h"
#include "richmail/text.h"
#include "tui/style/text.h"
#include "ui/compose/send_state.h"
#include "ui/input/feature_calls.h"
#include "ui/input/keys.h"
#include "ui/list/list_model.h"
#include "ui/list/list_record.h"
#include "ui/model/clamp.h"
#include "ui/model/display_text.h"
#include "ui/model/model.h"
#include "ui/model/services.h"
#include "ui/panels/form_render.h"
#include "ui/reader/navigation.h"
#include "ui/reader/pgp_reader.h"
#include "ui/reader/pgp_state.h"
#include "ui/reader/reader_state.h"
#include "ui/sidebar/accounts_pane.h"
#include "ui/reader/render.h"
#include "ui/theme/color.h"
#include "ui/triage/mail_tags.h"
#include "ui/triage/tags.h"

namespace lp::ui {

namespace {

// Drawing a draft and collecting its links both cut the body at this limit, so that no link is
// listed from text the preview leaves out.
constexpr size_t kDraftPreviewBytes = 65536;

tui::Style dimStyle(const Model& m) {
  const auto& t = m.styles.Theme;
  return tui::Style().Foreground(tui::Color(readableText(t.Dimmed, t.Bg, 3))).Background(tui::Color(t.Bg));
}

tui::Style linkStyle(const Model& m) {
  return tui::Style().Foreground(m.styles.Theme.LinkColor()).Background(tui::Color(m.styles.Theme.Bg));
}

// UTF-8 text cut to at most n bytes, never inside a character.
std::string cutBytes(std::string_view s, size_t n) {
  if (s.size() <= n) return std::string(s);
  // When byte n is a continuation byte, the cut moves back to the start of that character: "aé"
  // cut to 2 bytes would split the é, so only "a" is left.
  size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end));
}

std::string formatLocal(db::Time t, const char* layout) {
  std::time_t secs = static_cast<std::time_t>(db::UnixSeconds(t));
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  // strftime returns 0 when the text does not fit the buffer, which then gives an empty string.
  size_t n = std::strftime(buf, sizeof buf, layout, &tm);
  return std::string(buf, n);
}

std::string titleBlock(const Model& m, const std::string& subject) {
  const int W = m.contentPaneContentWidth();
  const tui::Style& st = m.styles.ContentTitle;
  std::string title = messageListDisplayText(readerHeaderText(subject));
  // The text is cut to the width less the style's own frame, so that the title stays on one line
  // instead of wrapping.
  title = truncate(title, std::max(W - st.GetHorizontalFrameSize(), 1));
  return st.Width(W).Render(title);
}

std::string metaBlock(const Model& m, const std::string& meta) {
  const int B = m.contentBodyWidth();
  const tui::Style& st = m.styles.ContentMeta;
  return " " + st.Width(B).Render(truncate(meta, std::max(B - st.GetHorizontalFrameSize(), 1)));
}

// Line breaks mapped, every line fitted to the pane on the background.
std::string finishContent(const Model& m, std::string_view text) {
  return fillViewWidth(normalizeHardBreaks(text), m.contentPaneContentWidth(), m.styles.Theme.Bg);
}

std::string repeatRule(int n) {
  std::string out;
  // The rule character takes several bytes in UTF-8, so it is appended as a string; a repeat count
  // of a single char could not build it.
  for (int i = 0; i < n; ++i) out += "─";
  return out;
}

// The number of line breaks is also the zero-based index of the line that follows the last one,
// which renderMessageContentLayout uses to find the link rows.
size_t countLines(std::string_view s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

}  // namespace

// ---- Pieces of the layout ----

std::string formatReaderDate(db::Time t) { return formatLocal(t, "%a, %d %b %Y %H:%M"); }
std::string formatHeaderDate(db::Time t) { return formatLocal(t, "%a, %d %b %Y %H:%M:%S %z"); }

bool isRedditMessage(const db::Message& msg) {
  std::string from = ToLowerASCII(msg.From);
  // The second test looks at the display name, so a sender called Reddit matches whatever the
  // domain is. Both patterns are lower case because the address was lowered first.
  return from.find("redditmail.com") != std::string::npos || from.find("reddit <") != std::string::npos;
}

std::string readerHeaderText(std::string_view value) {
  return unescapeDisplayText(richmail::stripRendererMarkers(outsideText(value)));
}

namespace {

// Compares the parsed addresses alone, sorted, so display names and order make no difference. Two
// lists without addresses do not count as the same, and a repeated address does count: one entry
// against the same entry twice is a difference.
bool sameAddresses(const std::string& a, const std::string& b) {
  std::vector<std::string> x, y;
  for (const auto& p : conversation::ParseParticipants({a})) x.push_back(p.Addr);
  for (const auto& p : conversation::ParseParticipants({b})) y.push_back(p.Addr);
  std::sort(x.begin(), x.end());
  std::sort(y.begin(), y.end());
  return !x.empty() && x == y;
}

}  // namespace

std::string renderFullHeaders(const Model& m, int width, const db::Message& msg) {
  const tui::Style st = dimStyle(m).Width(std::max(width, 1));
  std::vector<std::string> rows;
  // A value that is blank after cleaning gets no row. The label is padded to 12 cells between a
  // two-cell indent and one space, so values line up from the 16th cell on.
  auto row = [&](const char* label, const std::string& value) {
    std::string v = readerHeaderText(value);
    if (TrimSpace(v).empty()) return;
    rows.push_back(st.Render(truncate(fmt::format("  {:<12} {}", std::string(label) + ":", v), std::max(width, 1))));
  };
  // A message without a readable Date shows when it arrived, as that; one
  // without either shows no date at all.
  if (!db::IsUnset(msg.Date)) row(imap::DateIsArrival(msg.Headers) ? "Arrived" : "Date", formatHeaderDate(msg.Date));
  row("From", msg.From);
  row("To", msg.To);
  row("CC", msg.CC);
  // A server's envelope gives a message without Reply-To its From there: a
  // Reply-To that names exactly the From addresses says nothing of its own.
  if (!sameAddresses(msg.ReplyTo, msg.From)) row("Reply-To", msg.ReplyTo);
  row("Message-ID", msg.MessageID);
  // The empty row sets the headers off from the body. It follows the Message-ID row and is left
  // out together with it.
  if (!TrimSpace(readerHeaderText(msg.MessageID)).empty()) rows.push_back(st.Render(""));
  return richmail::joinLines(rows);
}

std::string renderAttachmentListFor(const Model& m, const std::vector<db::Attachment>& atts, int width) {
  if (atts.empty()) return "";
  // Each row starts with one cell of background, as the link rows do: what
  // follows gets the rest of the width.
  const int B = std::max(width - 1, 1);
  const tui::Style dim = dimStyle(m), link = linkStyle(m), body = m.styles.ContentBody.UnsetPadding().UnsetWidth();
  const std::string bg = tui::Style().Background(tui::Color(m.styles.Theme.Bg)).Render(" ");
  // Cuts a row to B cells and fills up a shorter one, so each row has the full width and its
  // background has no holes.
  auto fit = [&](const std::string& row) {
    std::string cut = truncate(row, B);
    const int gap = B - tui::Width(cut);
    return bg + cut + (gap > 0 ? body.Render(std::string(static_cast<size_t>(gap), ' ')) : "");
  };
  std::vector<std::string> rows;
  std::string head = "── ATTACHMENTS ──";
  int rest = B - tui::Width(head);
  rows.push_back(fit(link.Render(head) + (rest > 0 ? dim.Render(repeatRule(rest)) : "")));
  // The widest size sets one column width, so that the sizes can be aligned on the right.
  int S = 0;
  for (const auto& a : atts) S = std::max(S, tui::Width(formatFileSize(a.Size)));
  for (const auto& a : atts) {
    std::string icon = fileTypeIcon(a.Filename, a.ContentType);
    int iw = tui::Width(icon);
    // The 3 cells are the spaces around the icon and at least one before the size. With B 40, an
    // icon of 2 and sizes of 6, a name gets up to 29 cells and the gap is 1; a name of 10 cells
    // gets a gap of 20, and both rows come to 40.
    std::string name = truncate(readerHeaderText(a.Filename), std::max(B - iw - S - 3, 1));
    int gap = std::max(B - iw - tui::Width(name) - S - 2, 1);
    std::string size = formatFileSize(a.Size);
    rows.push_back(fit(link.Render(" " + icon + " ") + body.Render(name + std::string(static_cast<size_t>(gap), ' ')) +
                       dim.Render(padLeft(size, S))));
  }
  rows.push_back(fit(""));
  rows.push_back(fit(dim.Render("  ctrl+d  save all to folder")));
  return richmail::joinLines(rows);
}

std::string contentLinkTextAt(const Model& m, int i, int width, bool selected) {
  const auto& r = *m.reader;
  const std::string& url = r.contentLinks[static_cast<size_t>(i)];
  std::string_view label;
  // Labels are looked up by URL and may be missing as a whole or for one link; the label is then
  // empty. The index i must be valid for contentLinks, as it is not checked here.
  if (r.contentLinkLabels) {
    auto it = r.contentLinkLabels->find(url);
    if (it != r.contentLinkLabels->end()) label = it->second;
  }
  return contentLinkText(url, std::string(label), width, selected);
}

std::string renderContentLinkRow(const Model& m, int i, int width, bool selected) {
  const int w = std::max(width - 1, 1);
  const auto& t = m.styles.Theme;
  tui::Style st = tui::Style().Foreground(t.LinkColor());
  if (selected)
    st = st.Bold(true).Background(tui::Color(t.BorderFocus)).Foreground(tui::Color(accentReadableOn(t.Fg, t.BorderFocus, 4.5)));
  const std::string& url = m.reader->contentLinks[static_cast<size_t>(i)];
  std::string drawn = st.Render(contentLinkTextAt(m, i, w, selected));
  // The row becomes a terminal hyperlink only outside the plain interface and when safeOSC8URI
  // accepts the URL, because the URL is put raw into the escape sequence.
  if (!m.styles.PlainUI && richmail::safeOSC8URI(url))
    drawn = "\x1b]8;;" + url + "\x1b\\" + drawn + std::string(tui::kHyperlinkEnd);
  return " " + m.styles.ContentBody.UnsetPadding().Width(w).Render(drawn);
}

std::string renderContentLinks(const Model& m, int width, bool withSelection) {
  const int w = std::max(width - 1, 1);
  std::vector<std::string> rows;
  rows.push_back(" " + m.styles.ContentBody.UnsetPadding().Width(w).Render(tui::Truncate("LINKS", w)));
  // Each link must take exactly one line, in the order of contentLinks: viewportContentFor finds
  // link j by adding j to the row of the first one.
  for (size_t i = 0; i < m.reader->contentLinks.size(); ++i) {
    bool selected = withSelection && static_cast<int>(i) == m.reader->contentLinkIdx;
    rows.push_back(renderContentLinkRow(m, static_cast<int>(i), width, selected));
  }
  return richmail::joinLines(rows);
}

std::string renderContentMessageTags(const Model& m, int width, const db::Message& msg) {
  if (!m.cfg.Display.ShowMessageTagsInHeader || width <= 0) return "";
  const auto tags = mergeMessageTags(m, annotationTags(m, {msg.ID}), msg);
  // One cell less than the width is offered, since the row is drawn with a space in front.
  const auto chips = layoutTags(tags, effectiveTagStyle(m), config::NormalizeTagEnds(m.cfg.Display.TagEnds),
                                effectiveTagIcons(m), std::max(width - 1, 1));
  if (chips.empty()) return "";
  const tui::Style base =
      tui::Style().Background(tui::Color(m.styles.Theme.Bg)).Foreground(tui::Color(m.styles.Theme.Fg));
  return base.Width(width).Render(" " + renderChips(m, chips, base));
}

ContentLayout renderMessageContentLayout(const Model& m, const db::Message& msg, const std::string& tagRow) {
  const int B = m.contentBodyWidth();
  std::string text = titleBlock(m, msg.Subject) + "\n";
  std::string meta = formatReaderDate(msg.Date);
  if (!msg.From.empty()) meta += "  From: " + readerHeaderText(msg.From);
  text += metaBlock(m, meta);
  if (!tagRow.empty()) text += "\n" + tagRow;
  if (std::string pgp = pgpStatusLine(m, B, msg); !pgp.empty()) text += "\n" + pgp;
  text += "\n\n";
  if (m.reader->contentShowHeaders) {
    if (std::string h = renderFullHeaders(m, B, msg); !h.empty()) text += h + "\n";
  }
  const auto body = renderMessageForDisplay(m, msg, B);
  // Quotes are collapsed before the link section is placed, because hidden lines would otherwise
  // shift the row numbers counted below.
  text += collapseQuoteBlocks(body->body, m.reader->contentQuotesCollapsed);
  ContentLayout out;
  if (m.cfg.Display.ActionableLinks && !m.reader->contentLinks.empty()) {
    text += "\n\n";
    out.linkStart = static_cast<int>(countLines(normalizeHardBreaks(text))) + 1;
    // Links are drawn without a selection because this layout goes into the cache, whose key does
    // not hold the selected link.
    text += renderContentLinks(m, B, false);
  }
  // The body's images are passed along so that a picture already drawn in the text need not be
  // listed again below it.
  const std::vector<db::Attachment> listed = filterRenderedInline(m.reader->contentAttachments, body->images);
  if (!listed.empty()) text += "\n\n" + renderAttachmentListFor(m, listed, B);
  out.content = finishContent(m, text);
  out.images = body->images;
  return out;
}

std::string renderDraftContent(const Model& m, const db::Draft& d) {
  const int B = m.contentBodyWidth();
  const tui::Style dim = dimStyle(m).Width(std::max(B, 1));
  const tui::Style body = m.styles.ContentBody.Width(std::max(B, 1));
  std::string title = titleBlock(m, d.Subject.empty() ? "(no subject)" : d.Subject);
  std::string meta = "Draft";
  if (!db::IsUnset(d.UpdatedAt)) meta += "  Saved: " + formatReaderDate(d.UpdatedAt);
  std::vector<std::string> recipients;
  for (auto [label, value] : {std::pair{"To", &d.To}, {"CC", &d.CC}, {"BCC", &d.BCC}}) {
    std::string v = readerHeaderText(*value);
    // Recipient fields without visible text are skipped; if that leaves none, a single placeholder
    // row is shown instead.
    if (TrimSpace(v).empty()) continue;
    recipients.push_back(dim.Render(fmt::format("  {:<5} {}", std::string(label) + ":", v)));
  }
  if (recipients.empty()) recipients.push_back(dim.Render("  To:   (no recipient yet)"));
  // The draft body goes through the same renderer as a received message, wrapped in a message that
  // has nothing but this text.
  db::Message preview;
  preview.BodyText = cutBytes(d.BodyText, kDraftPreviewBytes);
  std::string shown = renderMessageForDisplay(m, preview, B)->body;
  // The test is on the text without styling, as padding and colour codes alone would make an empty
  // body look filled.
  if (TrimSpace(tui::Strip(shown)).empty()) shown = body.Render("  (empty draft)");
  // The note gives the size really shown, which can be a few bytes below the limit when the cut
  // moved back to a character start.
  if (d.BodyText.size() > kDraftPreviewBytes)
    shown += "\n\n" + dim.Render(fmt::format("  … preview shows the first {} of {}", formatFileSize(static_cast<int64_t>(preview.BodyText.size())),
                                             formatFileSize(static_cast<int64_t>(d.BodyText.size()))));
  if (!d.Attachments.empty()) {
    std::vector<std::string> names;
    for (const auto& a : d.Attachments) names.push_back(readerHeaderText(a.Filename));
    shown += "\n\n" + body.Render("  Attachments: " + Join(names, ", "));
  }
  std::string text = title + "\n" + metaBlock(m, meta) + "\n\n" + richmail::joinLines(recipients) + "\n\n" + shown;
  return finishContent(m, text);
}

// ---- The line model ----

std::string firstOSC8Target(std::string_view line) {
  size_t i = 0;
  // A hyperlink is opened with a target and closed by the same sequence with an empty one. Empty
  // targets are passed over, so a line that starts by closing an earlier link still yields the
  // first link of its own.
  while ((i = line.find("\x1b]8;", i)) != std::string_view::npos) {
    size_t params = i + 4;
    size_t semi = line.find(';', params);
    if (semi == std::string_view::npos) return "";
    // The target runs from the second semicolon, after the optional parameters, up to the ESC or
    // BEL that ends the sequence.
    size_t end = semi + 1;
    size_t stop = end;
    while (stop < line.size() && line[stop] != '\x1b' && line[stop] != '\a') ++stop;
    if (stop > end) return std::string(line.substr(end, stop - end));
    i = stop;
  }
  return "";
}

std::string stripImagePlaceholders(std::string_view line) {
  // Lines without an image placeholder are returned as they are, which spares them the walk
  // through each character.
  if (line.find("\xf4\x8e\xbb\xae") == std::string_view::npos) return std::string(line);
  std::string out;
  bool afterPlaceholder = false;
  for (size_t i = 0; i < line.size();) {
    auto [cp, n] = DecodeRune(line.substr(i));
    // A decode result of zero length still moves on by one byte, or the loop would not end.
    size_t len = n == 0 ? 1 : static_cast<size_t>(n);
    if (cp == static_cast<int32_t>(richmail::kImagePlaceholder)) {
      // Combining marks are dropped only directly after a placeholder. The flag is cleared by the
      // next ordinary character, so accents on normal text are kept.
      afterPlaceholder = true;
    } else if (afterPlaceholder && (utf8proc_category(cp) == UTF8PROC_CATEGORY_MN ||
                                    utf8proc_category(cp) == UTF8PROC_CATEGORY_ME)) {
      // a mark that carries the placeholder's row or column
    } else {
      afterPlaceholder = false;
      out.append(line.substr(i, len));
    }
    i += len;
  }
  return out;
}

// Splits the content into three lists with one entry per line: the styled line, its plain text and
// its first link target. An index into one of them is valid for the others.
ContentLineLists contentDisplayLines(std::string_view content) {
  ContentLineLists out;
  out.styled = richmail::splitLinesOwned(content);
  out.lines.reserve(out.styled.size());
  out.links.reserve(out.styled.size());
  for (const auto& l : out.styled) {
    out.lines.push_back(stripImagePlaceholders(tui::Strip(l)));
    out.links.push_back(firstOSC8Target(l));
  }
  if (out.links.size() != out.lines.size()) out.links.clear();
  return out;
}

// Gathers the settings and sizes that change how an item is laid out. A new option that affects
// the layout needs a field here too, or content rendered under the old setting would be found
// again.
ViewportCacheKey viewportContentKey(const Model& m, std::string id, int64_t fingerprint, std::string imageKey) {
  ViewportCacheKey k;
  k.id = std::move(id);
  k.width = m.contentBodyWidth();
  k.paneWidth = m.contentPaneContentWidth();
  k.theme = m.styles.Theme.Name;
  k.plainUI = m.styles.PlainUI;
  k.filterLinks = m.cfg.Display.FilterLinks;
  k.showHeaders = m.reader->contentShowHeaders;
  k.showMessageTagsInHeader = m.cfg.Display.ShowMessageTagsInHeader;
  k.quotesCollapsed = m.reader->contentQuotesCollapsed;
  k.actionableLinks = m.cfg.Display.ActionableLinks;
  k.fingerprint = fingerprint;
  k.imageKey = std::move(imageKey);
  return k;
}

// Returns the finished content for a key, running render only when the cache has no entry or there
// is no cache. The content is complete before it is stored and is handed out as const, because
// later callers get the same object.
std::shared_ptr<const ViewportContent> viewportContentFor(const Model& m, const ViewportCacheKey& key,
                                                          const std::function<ContentLayout()>& render) {
  if (m.reader->viewportCache) {
    auto [hit, ok] = m.reader->viewportCache->get(key);
    if (ok && hit) return hit;
  }
  ContentLayout layout = render();
  auto shared = std::make_shared<ViewportContent>();
  ViewportContent& v = *shared;
  auto split = contentDisplayLines(layout.content);
  v.content = std::move(layout.content);
  v.images = std::move(layout.images);
  v.styled = std::move(split.styled);
  v.lines = std::move(split.lines);
  v.lineLinks = std::move(split.links);
  // A start of -1 means the layout has no link section, and linkRows then stays empty.
  if (layout.linkStart >= 0) {
    for (size_t j = 0; j < m.reader->contentLinks.size(); ++j) {
      const size_t row = static_cast<size_t>(layout.linkStart) + j;
      // Stops when the content has fewer lines than expected, so linkRows may end up shorter than
      // contentLinks; users of both must check both sizes.
      if (row >= v.lines.size()) break;
      v.linkRows.push_back(static_cast<int>(row));
      // The link row gets its full URL from the link list, so it has a target even where no
      // hyperlink sequence was drawn, as in the plain interface.
      if (row < v.lineLinks.size()) v.lineLinks[row] = m.reader->contentLinks[j];
    }
  }
  v.focusable = focusableFromLines(v.lines);
  std::shared_ptr<const ViewportContent> done = std::move(shared);
  if (m.reader->viewportCache) m.reader->viewportCache->put(key, done);
  return done;
}

// ---- Loading the pane ----

namespace {

void resetLineSelection(ReaderState& r) {
  r.contentSelectionActive = false;
  r.contentSelectionAll = false;
  r.contentSelectionAnchor = 0;
}

void resetMouseSelection(ReaderState& r) {
  auto& rm = r.readerMouse;
  rm.anchor = {};
  rm.end = {};
  rm.dragging = rm.moved = rm.pending = false;
  ++rm.generation;
}

// Steps shared by messages and drafts once the content is known.
// The lists point into the shared content; nothing is copied.
template <class T>
SharedList<T> sharedPart(const std::shared_ptr<const ViewportContent>& v, const std::vector<T>& part) {
  // The pointer refers to the one list but shares ownership of the whole content, so the list
  // stays valid even after the cache lets go of its entry.
  return SharedList<T>(std::shared_ptr<const std::vector<T>>(v, &part));
}

void loadContent(Model& m, const std::shared_ptr<const ViewportContent>& v, bool same) {
  auto& r = *m.reader;
  r.contentSearchMatches = collectSearchMatches(v->content, r.contentSearchQuery);
  // A search position past the new matches is dropped to -1, which means that no match is current.
  if (r.contentSearchIdx >= static_cast<int>(r.contentSearchMatches.size())) r.contentSearchIdx = -1;
  // The offset is read before the lines are replaced and set again after, so a refresh of the same
  // item does not move the text. A different item is sent to the top further down.
  const int offset = r.viewport.YOffset();
  r.viewport.width = m.contentBodyWidth();
  r.viewport.height = m.contentBodyHeight();
  r.viewport.ShareLines(std::shared_ptr<const std::vector<std::string>>(v, &v->styled));
  r.viewport.SetYOffset(offset);
  resetMouseSelection(r);
  r.contentLineCount = static_cast<int>(v->lines.size());
  r.contentLines = sharedPart(v, v->lines);
  r.contentLineLinks = sharedPart(v, v->lineLinks);
  r.contentLinkRows = sharedPart(v, v->linkRows);
  r.contentFocusable = sharedPart(v, v->focusable);
  // A shorter text can leave the old focus past the end, so it is clamped to the last line, or to
  // 0 when there are no lines.
  r.contentFocusLine = std::clamp(r.contentFocusLine, 0, std::max(r.contentLineCount - 1, 0));
  if (!same) {
    int first = 0;
    for (size_t i = 0; i < r.contentFocusable.size(); ++i) {
      if (r.contentFocusable[i]) {
        first = static_cast<int>(i);
        break;
      }
    }
    r.contentFocusLine = first;
    r.viewport.SetYOffset(0);
  }
  // This comes last, since it works with the new lines, the viewport size and the focus line set
  // above.
  ensureContentFocusVisible(m);
}

void enterItem(Model& m, const std::string& context) {
  auto& r = *m.reader;
  ++m.composeDisplayRevision;
  // The link selection is dropped only when another item comes in; loading the same message again,
  // for example after a resize, keeps it.
  if (r.contentLinkContext != context) {
    clearContentLinkSelection(m);
    r.contentLinkContext = context;
    r.contentFocusPending = false;
  }
  r.contentFocusedLink.clear();
}

}  // namespace

void setViewportMessage(Model& m, const db::Message& msg) {
  auto& r = *m.reader;
  // Must be worked out before contentMessageID is overwritten below. The line count is part of it
  // so that a message whose content never loaded is treated as new.
  const bool same = msg.ID == r.contentMessageID && r.contentLineCount > 0;
  enterItem(m, fmt::format("msg:{}", msg.ID));
  // Links and attachments have to be ready before the layout, which draws both from the reader
  // state and counts the attachments in its key.
  syncContentLinks(m, msg);
  r.contentAttachments.clear();
  resetLineSelection(r);
  if (!same) r.contentQuotesCollapsed = false;
  if (msg.HasAttachment && m.db) {
    if (auto atts = m.db->GetAttachmentsMeta(msg.ID)) r.contentAttachments = std::move(*atts);
    // The control part of an encrypted message ("Version: 1") is kept in the
    // store, where it marks the message as encrypted, but is nothing the
    // user sent or can use: it is neither listed nor saved.
    std::erase_if(r.contentAttachments,
                  [](const db::Attachment& a) { return EqualFoldASCII(a.ContentType, "application/pgp-encrypted"); });
  }
  // Built from lengths, not contents: a message first shown without its body and later with 1200
  // bytes of text gets another value and is rendered again.
  const int64_t fingerprint = static_cast<int64_t>(msg.BodyHTML.size() + msg.BodyText.size() + r.contentAttachments.size());
  ViewportCacheKey key = viewportContentKey(m, fmt::format("msg:{}", msg.ID), fingerprint, imageRenderKey(m, msg.ID));
  // The tag row is drawn up front and made part of the key, because tags can change while the
  // message itself stays the same.
  key.tagRow = renderContentMessageTags(m, m.contentBodyWidth(), msg);
  // The layout reads which message it draws (the PGP hint line does).
  r.contentMessageID = msg.ID;
  r.contentDraftID = 0;
  const Model& view = m;
  const auto v = viewportContentFor(m, key, [&] { return renderMessageContentLayout(view, msg, key.tagRow); });
  r.shown = msg;
  if (r.images) r.images->applyImages(v->images);
  loadContent(m, v, same);
  // Runs after loadContent, which has just put the shared, unselected lines in place.
  updateContentLinkLine(m);
}

void setViewportDraft(Model& m, const db::Draft& d) {
  auto& r = *m.reader;
  const bool same = d.ID == r.contentDraftID && r.contentLineCount > 0;
  enterItem(m, fmt::format("draft:{}", d.ID));
  db::Message preview;
  preview.BodyText = cutBytes(d.BodyText, kDraftPreviewBytes);
  syncContentLinks(m, preview);
  r.contentAttachments.clear();
  resetLineSelection(r);
  if (!same) r.contentQuotesCollapsed = false;
  // The save time is counted in nanoseconds and the sizes are added to it, so saving a draft again
  // leads to a new rendering even when its length is the same.
  const int64_t fingerprint =
      std::chrono::duration_cast<std::chrono::nanoseconds>(d.UpdatedAt.time_since_epoch()).count() +
      static_cast<int64_t>(d.BodyText.size() + d.Attachments.size());
  const ViewportCacheKey key = viewportContentKey(m, fmt::format("draft:{}", d.ID), fingerprint, "");
  const Model& view = m;
  // No LINKS rows: a draft's layout has no links section.
  const auto v = viewportContentFor(m, key, [&] { return ContentLayout{renderDraftContent(view, d), -1, {}}; });
  // One of the two ids is set and the other is 0; contentPaneLines takes both being 0 as an empty
  // pane.
  r.contentMessageID = 0;
  r.contentDraftID = d.ID;
  r.shown.reset();
  if (r.images) r.images->deactivateImages();
  loadContent(m, v, same);
}

void updateContentLinkLine(Model& m) {
  auto& r = *m.reader;
  const int i = r.contentLinkIdx;
  // The row list can be shorter than the link list, so the index is checked against both. No
  // selection, given as -1, ends here too.
  if (i < 0 || i >= static_cast<int>(r.contentLinks.size()) || i >= static_cast<int>(r.contentLinkRows.size())) return;
  const int row = r.contentLinkRows[static_cast<size_t>(i)];
  if (row < 0 || row >= static_cast<int>(r.contentLines.size())) return;
  // The lines belong to the cached content, so the selected row is written into a copy; changing
  // them in place would leave the mark in the cache.
  std::vector<std::string> copy = r.contentLines;
  // The leading space and the narrower width match renderContentLinkRow, so the plain line has the
  // same columns as the drawn one.
  copy[static_cast<size_t>(row)] = " " + contentLinkTextAt(m, i, std::max(m.contentBodyWidth() - 1, 1), true);
  r.contentLines = std::move(copy);
}

void Model::setViewportForCurrentRow() {
  if (selectedDraftsMailbox()) {
    const int i = list->messageCursor;
    // The cursor can be outside the list, as when there are no drafts, and the pane is then
    // emptied. In a message list a row without a record leaves the pane as it is.
    if (i < 0 || i >= static_cast<int>(drafting->drafts.size())) {
      clearViewportMessage();
      return;
    }
    setViewportDraft(*this, drafting->drafts[static_cast<size_t>(i)]);
    return;
  }
  if (ListMessage* msg = rowRecord(*this, list->messageCursor)) {
    // Read once, then kept in the list's row for every later showing.
    (void)fillMessageBodies(*this, *msg);
    setViewportMessage(*this, db::MessageOf(*msg));
  }
}

// Empties the pane together with the state that refers to its lines: links, focus, selections and
// search. Anything left over would point at rows that are gone.
void Model::clearViewportMessage() {
  auto& r = *reader;
  ++composeDisplayRevision;
  r.contentLinkContext.clear();
  r.contentFocusedLink.clear();
  if (r.images) r.images->deactivateImages();
  r.viewport.SetLines({});
  r.contentLinks.clear();
  r.contentLinkLabels.reset();
  r.contentLinkRows.clear();
  r.contentLinkIdx = -1;
  r.contentMessageID = 0;
  r.contentDraftID = 0;
  r.shown.reset();
  r.contentFocusLine = 0;
  r.contentLineCount = 0;
  r.contentFocusPending = false;
  r.contentFocusable.clear();
  r.contentLines.clear();
  r.contentLineLinks.clear();
  r.contentAttachments.clear();
  resetMouseSelection(r);
  resetLineSelection(r);
  clearContentSearch(*this);
  r.viewport.SetYOffset(0);
}

// ---- Drawing ----

std::vector<std::string> contentPaneLines(const Model& m) {
  const auto& r = *m.reader;
  const int W = m.contentPaneContentWidth();
  const int H = std::max(m.contentBodyHeight(), 1);
  const bool findOpen = m.overlay == Overlay::kFind;
  // The open search field takes one row, so the text gets one less and the pane keeps its height;
  // at least one row of text is kept.
  const int V = findOpen ? std::max(H - 1, 1) : H;
  std::vector<std::string> out;
  if (m.cfg.Display.ShowPaneHeaders)
    out.push_back(m.renderPaneHeaderWithAccent(paneReader, headerLabel(m, "Content"), m.focused == paneReader, W, m.styles.PaneHeaderActive));
  if (findOpen) {
    const auto& t = m.styles.Theme;
    // Styled on a copy, as drawing must not change the input kept in the reader state.
    tui::TextInput in = r.contentSearchInput;
    const tui::Color bodyBg = m.styles.ContentBody.GetBackground();
    in.promptStyle = tui::Style().Foreground(tui::Color(t.BorderFocus)).Background(bodyBg);
    in.textStyle = tui::Style().Foreground(tui::Color(t.Fg)).Background(bodyBg);
    in.placeholderStyle = in.textStyle;
    // The cursor cell is drawn reversed.
    in.cursor.style = tui::Style().Foreground(tui::Color(t.BorderFocus)).Background(tui::Color(accentReadableOn(t.Fg, t.BorderFocus, 4.5)));
    std::string line = inputViewWithCursor(true, in);
    const int n = static_cast<int>(r.contentSearchMatches.size());
    // The index counts from 0 and the display from 1, so index 2 of 7 matches reads [3/7]. With
    // matches but no current one, neither text is added.
    if (n > 0 && r.contentSearchIdx >= 0)
      line += fmt::format("  [{}/{}]", r.contentSearchIdx + 1, n);
    else if (!r.contentSearchQuery.empty() && n == 0)
      line += "  [no matches]";
    out.push_back(m.styles.ContentBody.UnsetPadding().Width(W).Render(truncate(line, W)));
  }
  // Without a message or draft only the header and search rows are returned, and the result is
  // then shorter than the pane.
  if (r.contentMessageID == 0 && r.contentDraftID == 0) return out;
  const auto& all = r.viewport.Lines();
  const int from = std::clamp(r.viewport.YOffset(), 0, std::max(static_cast<int>(all.size()) - 1, 0));
  std::vector<std::string> visible;
  // Only the lines in view are joined and styled, so the cost of drawing follows the height of the
  // pane and not the length of the message.
  for (int i = from; i < static_cast<int>(all.size()) && i < from + V; ++i) visible.push_back(all[static_cast<size_t>(i)]);
  std::string text = renderContentFocusLine(m, richmail::joinLines(visible), W, V, m.focused == paneReader);
  text = renderReaderMouseSelection(m, text);
  // The fit to the pane comes last, so that whatever the focus and selection steps changed still
  // ends up W cells wide and V rows high.
  text = clampView(text, W, V, m.styles.Theme.Bg);
  for (auto& l : richmail::splitLinesOwned(text)) out.push_back(std::move(l));
  return out;
}

}  // namespace lp::ui
