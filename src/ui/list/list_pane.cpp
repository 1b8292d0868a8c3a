/*
 * Draws the message pane as one string of styled lines. renderMessagesPane chooses the body from
 * the model's state, either drafts, the visible slice of message rows or a notice for an empty
 * list, then adds header and search line, fills up the height and puts the border round it.
 * messageRowLine works out marker, sender, time and colours for one row and leaves the columns to
 * the renderArticleRow functions, or to renderMessageRow when there are tags. The model is only
 * read here, so cursor and scroll offset have to be settled before drawing.
 */
#include "ui/list/list_pane.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/utf8.h"
#include "tui/style/text.h"
#include "ui/compose/send_state.h"
#include "ui/list/list_model.h"
#include "ui/list/list_record.h"
#include "ui/list/read_state.h"
#include "ui/model/display_text.h"
#include "ui/model/model.h"
#include "ui/panels/form_render.h"
#include "ui/panels/text.h"
#include "ui/sidebar/accounts_pane.h"
#include "ui/sidebar/sidebar_actions.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/notify.h"
#include "ui/sync/sync_state.h"
#include "ui/theme/color.h"
#include "ui/triage/mail_tags.h"
#include "ui/triage/snooze.h"
#include "ui/triage/tags.h"
#include "ui/triage/waiting.h"

namespace lp::ui {

namespace {

// Readability is judged against the background the style has; a style without one is judged
// against the theme's.
std::string readableFg(const tui::Style& st, const std::string& color, const larkkit::Theme& t, double ratio) {
  std::string bg = st.GetBackground().IsNone() ? t.Bg : st.GetBackground().String();
  return accentReadableOn(color, bg, ratio);
}

// Views that can mix accounts, where each row is coloured by its own account. It goes by the
// selected sidebar row, during a search too.
bool multiAccountView(const Model& m) {
  const SidebarRow* r = m.selectedSidebarRow();
  return r && (r->kind == SidebarRowKind::kUnified || r->kind == SidebarRowKind::kNeedsYou || r->kind == SidebarRowKind::kWaiting ||
               r->kind == SidebarRowKind::kSnoozed);
}

bool anyPendingRead(const Model& m, const ListThread& t) {
  return std::any_of(t.Messages.begin(), t.Messages.end(),
                     [&](const ListMessage& x) { return m.list->pendingReads.contains(x.ID); });
}

std::string messageRowLine(const Model& m, int j, int width, const MessageRowStyleSet& rs) {
  const ListMessage* msg = rowMessage(m, j);
  // Once a message is found, row j is known to exist, so the unchecked messageRows[j] lookups
  // below are in range.
  if (!msg) return "";
  const auto& t = m.styles.Theme;
  const bool plain = m.styles.PlainUI, icons = m.cfg.Display.Icons;
  // Tree state and unread.
  std::string toggle, tree;
  bool unread = !msg->Read;
  bool pending = m.list->pendingReads.contains(msg->ID);
  if (m.threadingInEffect()) {
    const auto& r = m.list->messageRows[static_cast<size_t>(j)];
    const auto& th = m.list->messageThreads[static_cast<size_t>(r.ThreadIndex)];
    const bool expanded = threadExpanded(m, th);
    if (r.MessageIndex == 0) {
      if (th.Count >= 2) toggle = expanded ? "▾" : "▸";
      // A collapsed parent row speaks for the whole conversation: it is unread or pending if any
      // message in it is. Expanded, it speaks for its first message alone, as the others have rows
      // of their own.
      unread = expanded ? !th.Representative().Read : th.UnreadCount > 0;
      if (!expanded && anyPendingRead(m, th)) pending = true;
    } else {
      // The last child closes the branch: in a conversation of three, index 1 gets "├─ " and index
      // 2 gets "└─ ".
      tree = r.MessageIndex + 1 == static_cast<int>(th.Messages.size()) ? "└─ " : "├─ ";
    }
  }
  const bool cursor = j == m.list->messageCursor;
  const bool selected = m.list->selectedMessages.contains(msg->ID);
  std::string marker;
  // There is one marker slot, so the order of these tests is the priority: a pending read change
  // hides even the cursor arrow, and the cursor hides the check mark.
  if (pending) {
    marker = (plain || !icons ? std::string("~") : readAnimationFrameText(m)) + " ";
  } else if (cursor) {
    marker = "→ ";
  } else if (selected) {
    marker = "✓ ";
  } else if (unread) {
    marker = plain ? "* " : icons ? "⬤ " : "o ";
  } else {
    marker = plain ? "- " : icons ? "· " : "  ";
  }
  std::string star = msg->Starred ? (plain ? "* " : "★ ") : "  ";
  // The toggle takes the place of the trailing space, so the column keeps its width: "★ " becomes
  // "★▾". Cutting one byte is right only because the last character is an ASCII space, so each
  // star text must end in one.
  if (!toggle.empty()) star = star.substr(0, star.size() - 1) + toggle;
  std::string right = formatTime(m, msg->Date);
  // `wake` and `who` are used only when the helper answers true; otherwise the message's own date
  // and sender stay.
  if (std::string wake; snoozedRowTime(m, *msg, wake)) right = wake;
  std::string from = messageListDisplayText(unescapeDisplayText(senderDisplay(msg->From)));
  if (std::string who; waitingSender(m, *msg, who) || snoozedSender(m, *msg, who)) from = who;
  tui::Style st = unread ? rs.unread : rs.read;
  if (multiAccountView(m)) {
    // No colour is found when the message's folder is unknown; the row then keeps its read or
    // unread colour.
    if (std::string c = messageAccountColor(m, *msg); !c.empty()) st = st.Foreground(readableFg(st, c, t, 3));
  }
  const std::string rowTitle = messageRowTitle(m, *msg);
  // For the layout without a sender column. With a sender, the tree lines go in front of the
  // sender instead and the bare rowTitle is used.
  std::string title = tree + rowTitle;
  st = applyMessageRowState(msg->Starred, cursor, st, rs.selected, t);
  // The line is laid out to the full width already; padding or a width of the style's own would be
  // applied on top of it.
  st = st.UnsetPadding().UnsetWidth();
  const ListThread* thread = nullptr;
  if (m.threadingInEffect()) {
    const auto& r = m.list->messageRows[static_cast<size_t>(j)];
    thread = &m.list->messageThreads[static_cast<size_t>(r.ThreadIndex)];
  }
  if (auto tags = mergeMessageTags(m, annotationTags(m, rowBadgeIDs(m, *msg, thread)), *msg); !tags.empty()) {
    // A third of the width, but at most 22 columns: a width of 60 gives 20, a width of 90 gives
    // 22.
    int senderW = std::min(std::max(width / 3, 0), 22);
    return renderMessageRow(m, marker, star, from, m.cfg.Display.ShowSender, senderW, st, rowTitle, tags, right,
                            width, tree);
  }
  std::string row;
  if (m.cfg.Display.ShowSender) {
    int senderW = std::min(std::max(width / 3, 0), 22);
    std::string sender = tree + from;
    row = renderArticleRowWithSender(marker, star, sender, rowTitle, width, right, senderW);
  } else {
    row = renderArticleRow(marker, star, title, right, width);
  }
  row = truncate(row, width);
  // On a very narrow pane the truncation may have cut into the marker. The row then no longer
  // starts with it and is drawn in one style below.
  if (selected && !cursor && row.starts_with(marker)) {
    // The check mark stands out in the theme's unread colour.
    std::string rest = row.substr(marker.size());
    tui::Style ms = st.Foreground(accentReadableOn(t.Unread, t.Bg, 4.5));
    return ms.Render(marker) + st.Render(rest);
  }
  return st.Render(row);
}

}  // namespace

// Only a plain folder row yields a colour. An empty result means no tint, and messageRowStyles
// then uses the theme's colours.
std::string selectedMailboxAccountColor(const Model& m) {
  const SidebarRow* r = m.selectedSidebarRow();
  if (!r || r->kind != SidebarRowKind::kFolder) return "";
  const db::Mailbox* mb = m.mailboxByID(r->mailboxID);
  return mb ? accountColor(m, mb->AccountID) : "";
}

std::string messageAccountColor(const Model& m, const ListMessage& msg) {
  const db::Mailbox* mb = m.mailboxByID(msg.MailboxID);
  return mb ? accountColor(m, mb->AccountID) : "";
}

// Worked out once for each drawing of the pane and shared by its rows. With a single account's
// folder selected, the unread text, the header and the focus border take that account's colour;
// the read and selected styles do not.
MessageRowStyleSet messageRowStyles(const Model& m) {
  const auto& t = m.styles.Theme;
  MessageRowStyleSet s{m.styles.ArticleUnread, m.styles.ArticleRead, m.styles.ArticleSelected,
                       m.styles.PaneHeaderActive, t.Border, ""};
  std::string accent = selectedMailboxAccountColor(m);
  if (!accent.empty()) {
    s.unread = s.unread.Foreground(readableFg(s.unread, accent, t, 3));
    s.header = s.header.Background(accent).Foreground(accentReadableOn(t.Fg, accent, 4.5));
  }
  // Fills the field left empty above, as it depends on whether there is an accent.
  s.focusBorder = accentReadableOn(accent.empty() ? t.BorderFocus : accent, t.Bg, 7);
  return s;
}

// The subject gets what the fixed columns leave, counted in display columns and not bytes. With
// width 60, marker 2, star 2 and a time of 5, that is 60 - 2 - 2 - 5 - 4 = 47, the 4 being two
// spaces on each side of the time. With the subject at 0 the fixed parts can still run past the
// width, so messageRowLine truncates the result.
std::string renderArticleRow(const std::string& marker, const std::string& star, const std::string& subject,
                             const std::string& right, int width) {
  const int pad = right.empty() ? 0 : 2;
  const int sw = std::max(width - tui::Width(marker) - tui::Width(star) - tui::Width(right) - 2 * pad, 0);
  std::string p(static_cast<size_t>(pad), ' ');
  return padRight(marker + star + padRight(truncate(subject, sw), sw) + p + right + p, width);
}

// The same sum, less the sender column and the one space after it. With width 60, marker 2, star
// 2, sender 20 and a time of 5, the subject gets 60 - 2 - 2 - 20 - 5 - 4 - 1 = 26 columns.
std::string renderArticleRowWithSender(const std::string& marker, const std::string& star, const std::string& sender,
                                       const std::string& subject, int width, const std::string& right,
                                       int senderWidth) {
  const int pad = right.empty() ? 0 : 2;
  const int sw =
      std::max(width - tui::Width(marker) - tui::Width(star) - senderWidth - tui::Width(right) - 2 * pad - 1, 0);
  std::string p(static_cast<size_t>(pad), ' ');
  return padRight(marker + star + padRight(truncate(sender, senderWidth), senderWidth) + " " +
                      padRight(truncate(subject, sw), sw) + p + right + p,
                  width);
}

std::string starredRowBackground(const larkkit::Theme& t) { return larkkit::MixColors(t.Bg, t.Warning, 0.12); }

// The cursor comes first and replaces the whole style, account colour included. A star changes
// only the background, so the text keeps its unread or account colour.
tui::Style applyMessageRowState(bool starred, bool cursor, const tui::Style& row, const tui::Style& selected,
                                const larkkit::Theme& t) {
  if (cursor) return selected;
  if (starred) return row.Background(starredRowBackground(t));
  return row;
}

// Other rows, and no selected row at all, keep "Messages". The suffixes add up in a fixed order,
// as in "Unified Inbox (unread) (starred first)  ✓ 3 selected".
std::string Model::messagesPaneTitle() const {
  std::string title = "Messages";
  if (const SidebarRow* row = selectedSidebarRow()) {
    switch (row->kind) {
      case SidebarRowKind::kUnified: title = "Unified Inbox"; break;
      case SidebarRowKind::kNeedsYou: title = "Needs You"; break;
      case SidebarRowKind::kWaiting: title = "Waiting on Them"; break;
      case SidebarRowKind::kSnoozed: title = "Snoozed"; break;
      case SidebarRowKind::kOutbox: title = "Outbox"; break;
      default: break;
    }
  }
  if (list->showUnreadOnly) title += " (unread)";
  if (list->starredFirst) title += " (starred first)";
  if (!list->selectedMessages.empty()) title += fmt::format("  ✓ {} selected", list->selectedMessages.size());
  return title;
}

std::string renderMessageSearchRow(const Model& m, int width) {
  const auto& t = m.styles.Theme;
  // A copy, so that the text, prompt, width and colours set below do not reach the model's own
  // input.
  tui::TextInput in = m.searchInput;
  // With nothing typed, the query in effect is shown, so the line still tells what the results
  // belong to.
  if (in.Value().empty() && !m.list->searchQuery.empty()) {
    in.SetValue(m.list->searchQuery);
    in.CursorEnd();
  }
  const std::string label = "Search: ";
  in.prompt = "";
  // The label takes 8 columns, so a width of 60 leaves 52 for the input, and never less than 1.
  in.width = std::max(width - tui::Width(label), 1);
  const std::string fg = accentReadableOn(t.Fg, t.BorderFocus, 4.5);
  tui::Style base = tui::Style().Background(t.BorderFocus).Foreground(fg);
  in.textStyle = base;
  in.placeholderStyle = base;
  // The bar's two colours swapped, so that the cursor stands out on it.
  in.cursor.style = tui::Style().Background(fg).Foreground(t.BorderFocus);
  std::string row = base.Bold(true).Render(label) + inputViewWithCursor(m.searchEditing, in);
  return padStyled(row, width, t.BorderFocus);
}

// Lists only messages that failed, are unconfirmed or are queued again after at least one attempt.
// A message queued for its first attempt is skipped, so the "nothing waiting" line can appear
// while the outbox holds items.
std::vector<std::string> outboxPreviewRows(const Model& m, int width, const tui::Style& style) {
  std::vector<std::string> out;
  tui::Style st = style.UnsetPadding().UnsetWidth();
  for (const auto& it : m.outbox->outboxItems) {
    std::string label;
    if (it.State == "failed") {
      label = "failed";
    } else if (it.State == "uncertain") {
      label = "unconfirmed";
    } else if (it.State == "queued" && it.Attempts >= 1) {
      label = "retrying";
    } else {
      continue;
    }
    std::string subject = it.Subject.empty() ? "(no subject)" : it.Subject;
    // The label is padded to 12 columns so that the subjects line up; "unconfirmed", the longest,
    // has 11 letters.
    out.push_back(st.Render(truncate(fmt::format("  {:<12} {}", label, subject), width)));
  }
  if (out.empty()) out.push_back(st.Render(truncate("  nothing waiting to go out", width)));
  out.push_back(st.Render(""));
  out.push_back(st.Render(truncate("  " + m.keyHint(m.keys.Enter) + " opens the Outbox to retry or edit", width)));
  return out;
}

std::string Model::renderMessagesPane() const {
  const int width = messagesPaneContentWidth();
  const int outerH = articlesPaneOuterHeight();
  const int visible = std::max(articleRowsVisible(), 1);
  const MessageRowStyleSet rs = messageRowStyles(*this);
  const bool isFocused = focused == paneMessages;
  const int stride = styles.ListItemLineStride();
  const tui::Style read = rs.read.UnsetPadding().UnsetWidth();
  std::vector<std::string> body;
  // With a stride of 2 each row is followed by a blank line. The notices go straight into `body`
  // and get none.
  auto addRow = [&](std::string line) {
    body.push_back(std::move(line));
    if (stride == 2) body.push_back(read.Render(std::string(static_cast<size_t>(width), ' ')));
  };
  // Tested first because drafts are kept apart from filteredMessages, while they use the same
  // cursor and scroll offset as the messages.
  if (selectedDraftsMailbox()) {
    const auto& drafts = drafting->drafts;
    const int end = std::min<int>(list->listOffset + visible, static_cast<int>(drafts.size()));
    for (int i = std::max(list->listOffset, 0); i < end; ++i) {
      const auto& d = drafts[static_cast<size_t>(i)];
      const bool cur = i == list->messageCursor;
      std::string subject = unescapeDisplayText(d.Subject);
      if (subject.empty()) subject = "(no subject)";
      std::string marker = cur ? "→ " : cfg.Display.Icons ? "✎ " : "d ";
      tui::Style st = (cur ? rs.selected : rs.read).UnsetPadding().UnsetWidth();
      addRow(st.Render(renderArticleRow(marker, "  ", subject, formatTime(*this, d.UpdatedAt), width)));
    }
    if (drafts.empty()) body.push_back(read.Render(padRight("  no drafts", width)));
  } else if (!list->filteredMessages.empty()) {
    // Stops at the end of the list: with offset 95, 10 visible rows and 100 in all, rows 95 to 99
    // are drawn.
    const int end = std::min(list->listOffset + visible, visibleRowCount(*this));
    for (int j = std::max(list->listOffset, 0); j < end; ++j) addRow(messageRowLine(*this, j, width, rs));
  } else {
    const SidebarRow* r = selectedSidebarRow();
    std::string text;
    // Loading is tested first, so that a list not yet filled is not reported as empty. Search
    // comes before the sidebar row, which does not tell what a search lists.
    if (sync->initialLoading) {
      body.push_back(read.Render("  ") + sync->spinner.View() + read.Render(" Loading messages…"));
    } else if (searchMode) {
      text = list->searchRunning ? "  searching…" : "  no results";
    } else if (r && r->kind == SidebarRowKind::kNeedsYou) {
      text = "  Nothing needs your attention.";
    } else if (r && r->kind == SidebarRowKind::kWaiting) {
      text = "  You're not waiting on any replies.";
    } else if (r && r->kind == SidebarRowKind::kSnoozed) {
      text = "  Nothing is snoozed.";
    } else if (r && r->kind == SidebarRowKind::kOutbox) {
      for (auto& l : outboxPreviewRows(*this, width, rs.read)) body.push_back(std::move(l));
    } else {
      text = "  no messages";
    }
    // The spinner line and the outbox rows were added directly and left `text` empty.
    if (!text.empty()) body.push_back(read.Render(truncate(text, width)));
  }
  std::vector<std::string> lines;
  if (cfg.Display.ShowPaneHeaders)
    lines.push_back(renderPaneHeaderWithAccent(paneMessages, headerLabel(*this, messagesPaneTitle()), isFocused, width, rs.header));
  if (searchMode) lines.push_back(renderMessageSearchRow(*this, width));
  for (auto& l : body) lines.push_back(std::move(l));
  // The border takes two lines of the outer height.
  const int inner = std::max(outerH - 2, 2);
  int count = 0;
  // An entry may hold line breaks and so cover several screen lines; counting entries alone would
  // fill in too many.
  for (const auto& l : lines) count += 1 + static_cast<int>(std::count(l.begin(), l.end(), '\n'));
  while (count < inner) {
    lines.push_back(read.Render(std::string(static_cast<size_t>(width), ' ')));
    ++count;
  }
  std::string block;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) block.push_back('\n');
    block += lines[i];
  }
  // The filling above only adds lines, so a body that is too tall has to be cut to the inner
  // height here, before the border goes round it.
  block = clampView(block, width, inner, styles.Theme.Bg);
  tui::Border b = styles.PlainUI ? tui::ASCIIBorder() : styles.RoundedCorners ? tui::RoundedBorder() : tui::NormalBorder();
  // During a search the border has the focus colour even when another pane has the focus.
  return tui::Style()
      .Background(styles.Theme.Bg)
      .BorderBackground(styles.Theme.Bg)
      .Border(b)
      .AlignVertical(tui::Top)
      .BorderForeground(isFocused || searchMode ? rs.focusBorder : rs.border)
      .Render(block);
}

}  // namespace lp::ui
