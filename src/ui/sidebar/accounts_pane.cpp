/*
 * Turns the sidebar's row list into the text of the accounts pane. renderAccountsPane walks the
 * visible slice of sidebarRows and hands each row to a helper for its kind; the helpers pick a
 * style from selection, focus and account colour, and lay out their text through renderFeedRow.
 * Folder rows take their counts, fold marks and spinner from the sync and sidebar state. The rows
 * must already be built, because drawing neither adds nor reorders them. The one thing drawing
 * writes is the last finished frame in the sidebar state, reused while nothing it depends on has
 * changed.
 */
#include "ui/sidebar/accounts_pane.h"

#include <fmt/format.h>

#include <algorithm>

#include "db/outbox.h"
#include "tui/style/color.h"
#include "tui/style/text.h"
#include "ui/model/hooks.h"
#include "ui/compose/send_state.h"
#include "ui/model/display_text.h"
#include "ui/model/list_state.h"
#include "ui/model/model.h"
#include "ui/model/services.h"
#include "ui/panels/text.h"
#include "ui/sidebar/folder_manage.h"
#include "ui/sidebar/sidebar_actions.h"
#include "ui/sidebar/sidebar_rows.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/accounts.h"
#include "ui/sync/fill.h"
#include "ui/sync/folder_list.h"
#include "ui/sync/sync_state.h"
#include "ui/theme/color.h"
#include "ui/triage/needs_you.h"
#include "ui/triage/triage_state.h"

namespace lp::ui {

namespace {

bool icons(const Model& m) { return m.cfg.Display.Icons; }

std::string glyph(const Model& m, const char* on, const char* off) { return icons(m) ? on : off; }

// Zero and negative counts give an empty string, so a badge appears only when there is something
// to count; 3 gives "(3)".
std::string badgeText(int64_t n) { return n > 0 ? fmt::format("({})", n) : ""; }

std::string readableOnBg(const Model& m, const std::string& color) {
  return accentReadableOn(color, m.styles.Theme.Bg, 3);
}

// A plain row (Unified Inbox, Outbox, section, triage): FeedItem, or the
// selected style without an account colour.
std::string plainRow(const Model& m, const std::string& prefix, const std::string& label, int64_t count,
                     const tui::Style& badge, bool selected, int width) {
  // A zero count must give a truly empty string, not a rendered empty badge: renderFeedRow tests
  // badge.empty() to decide whether to reserve a blank for it.
  std::string b = count > 0 ? badge.Render(badgeText(count)) : "";
  tui::Style st = selected ? sidebarSelectedStyle(m, "") : m.styles.FeedItem;
  return st.Width(width).Render(renderFeedRow(prefix, label, b, width));
}

// Counts only the failed and uncertain items. An outbox that holds nothing but messages in other
// states therefore shows its row without a badge.
int64_t outboxTrouble(const Model& m) {
  int64_t n = 0;
  for (const auto& it : m.outbox->outboxItems) {
    if (it.State == db::kOutboxFailed || it.State == db::kOutboxUncertain) ++n;
  }
  return n;
}

// The name shown for an account, falling back to "Account" when the ID is not in the list. The
// configured user is added only when names collide.
std::string accountName(const Model& m, int64_t accountID) {
  const db::Account* acct = nullptr;
  for (const auto& a : m.sync->accounts) {
    if (a.ID == accountID) acct = &a;
  }
  if (!acct) return "Account";
  std::string name = acct->Name;
  // The count includes the account itself, so more than 1 means another one shares the name. Two
  // accounts named "Work" then read "Work · " plus the user of each, provided the configuration
  // has a user for them.
  int same = 0;
  for (const auto& a : m.sync->accounts) same += a.Name == acct->Name ? 1 : 0;
  if (same > 1) {
    if (auto ac = accountConfigFor(m.cfg.Accounts, *acct); ac && !ac->User.empty()) name += " · " + ac->User;
  }
  return outsideText(name);
}

std::string renderAccountHeader(const Model& m, int64_t accountID, bool selected, int width) {
  bool folded = m.sidebar->collapsedAccounts.contains(accountID);
  std::string prefix = folded ? glyph(m, "▸ ", "> ") : glyph(m, "▾ ", "v ");
  std::string color = accountColor(m, accountID);
  tui::Style st;
  if (selected) {
    st = sidebarSelectedStyle(m, color).Bold(true);
  } else {
    st = m.styles.FeedItem.Foreground(m.styles.Theme.Dimmed).Bold(true);
    // The dimmed foreground set above is the fallback; an account colour replaces it once it has
    // been adjusted to the theme's background.
    if (!color.empty()) st = st.Foreground(readableOnBg(m, color));
  }
  return st.Width(width).Render(renderFeedRow(prefix, accountName(m, accountID), "", width));
}

std::string renderSectionHeader(const Model& m, const SidebarRow& row, bool selected, int width) {
  // The fold state is looked up by a key built from the account and from whether this is the
  // system section, so the two sections of one account fold apart from each other.
  bool folded = m.sidebar->collapsedSections.contains(sectionKey(row.accountID, row.kind == SidebarRowKind::kSystemSection));
  std::string prefix = "  " + (folded ? glyph(m, "▸ ", "> ") : glyph(m, "▾ ", "v "));
  std::string label = row.kind == SidebarRowKind::kSystemSection ? "System" : row.label;
  return plainRow(m, prefix, label, 0, m.styles.UnreadBadge, selected, width);
}

tui::Style mailboxAccentStyle(const Model& m, const db::Mailbox& mb, bool selected) {
  std::string color = accountColor(m, mb.AccountID);
  if (selected) return sidebarSelectedStyle(m, color);
  tui::Style st = m.styles.FeedItem;
  return color.empty() ? st : st.Foreground(readableOnBg(m, color));
}

tui::Style mailboxBadgeStyle(const Model& m, const db::Mailbox& mb, bool selected) {
  return accountBadgeStyle(m, mb.AccountID, selected);
}

}  // namespace

// Gives the label whatever the prefix and badge leave. With width 20, a prefix of 2 cells and the
// badge "(3)", room is 20 - 2 - 3 - 1 = 14, and the parts add up to 20 again. Widths are measured
// in cells with tui::Width, since styled badges and glyphs have more bytes than cells.
std::string renderFeedRow(const std::string& prefix, const std::string& label, const std::string& badge, int width) {
  int room = width - tui::Width(prefix) - tui::Width(badge) - (badge.empty() ? 0 : 1);
  // In a very narrow pane the prefix and badge alone can exceed the width; the label then gets no
  // cells instead of a negative count.
  room = std::max(room, 0);
  std::string text = prefix + padRight(truncate(label, room), room);
  if (!badge.empty()) text += " " + badge;
  return padRight(text, width);
}

std::string headerLabel(const Model& m, const std::string& title) {
  if (!icons(m)) return title;
  if (title == "Content") return "▣ Content";
  if (title == "Accounts") return "◉ Accounts";
  // Matched by prefix, not equality, so a title with more text after "Messages" keeps its icon
  // too.
  if (title.starts_with("Messages")) return "≣ " + title;
  return title;
}

std::string renderPaneHeaderRow(const std::string& prefix, const std::string& label, const std::string& hint,
                                int width) {
  std::string head = prefix + label;
  int w = tui::Width(head);
  if (width <= 0) return "";
  // One cell must separate the head from the hint and one must be left for the hint itself; with
  // less than that the hint is dropped and the head is cut to the width.
  if (hint.empty() || w >= width - 1) return padRight(truncate(head, width), width);
  int room = width - w;
  std::string cut = truncate(hint, room - 1);
  // The gap absorbs what the hint does not use. With width 20, a head of 8 cells and a hint of 5,
  // room is 12 and the gap 7, which puts the hint's last cell at the right edge.
  return head + std::string(static_cast<size_t>(std::max(room - tui::Width(cut), 1)), ' ') + cut;
}

// The selected row's style depends on focus. In the focused pane the account colour becomes the
// background and the theme's text colour is adjusted to it; otherwise the background stays as
// styled and the account colour, adjusted to that background, colours the text. An empty colour
// leaves the plain selected style.
tui::Style sidebarSelectedStyle(const Model& m, const std::string& color) {
  const auto& t = m.styles.Theme;
  if (m.focused == paneAccounts) {
    tui::Style st = m.styles.FeedItemSelectedFocused;
    if (color.empty()) return st;
    return st.Background(color).Foreground(accentReadableOn(t.Fg, color, 4.5));
  }
  tui::Style st = m.styles.FeedItemSelectedUnfocused;
  if (color.empty()) return st;
  return st.Foreground(accentReadableOn(color, st.GetBackground().String(), 3));
}

// Takes its foreground from the selected row's style, so the badge stays legible on whichever
// background that style chose for the current focus.
tui::Style sidebarSelectedBadgeStyle(const Model& m, const std::string& color) {
  return m.styles.UnreadBadge.Foreground(sidebarSelectedStyle(m, color).GetForeground());
}

tui::Style accountBadgeStyle(const Model& m, int64_t accountID, bool selected) {
  std::string color = accountColor(m, accountID);
  if (selected) return sidebarSelectedBadgeStyle(m, color);
  tui::Style st = m.styles.UnreadBadge;
  return color.empty() ? st : st.Foreground(readableOnBg(m, color));
}

int64_t folderUnreadCount(const Model& m, const db::Mailbox& mb, bool collapsed) {
  // A folder that can't be opened contributes nothing of its own, but when collapsed it still sums
  // its descendants. A collapsed folder with 2 unread and subfolders with 3 and 1 shows 6.
  int64_t n = selectableMailbox(mb) ? adjustedUnreadCount(m, mb) : 0;
  if (!collapsed) return n;
  for (const auto& other : m.sync->mailboxes) {
    if (mailboxIsDescendant(mb, other)) n += adjustedUnreadCount(m, other);
  }
  return n;
}

std::string renderSidebarMailboxRow(const Model& m, const db::Mailbox& mb, const SidebarRow& row, bool selected,
                                    int width) {
  int64_t count = 0;
  // Drafts show how many drafts there are instead of an unread count. Until the counts are loaded,
  // or when the folder has no entry, the count stays 0 and no badge is drawn.
  if (isDraftsMailbox(mb)) {
    if (m.sidebar->draftCounts) {
      if (auto it = m.sidebar->draftCounts->find(mb.ID); it != m.sidebar->draftCounts->end()) count = it->second;
    }
  } else {
    count = folderUnreadCount(m, mb, row.collapsed);
  }
  // Without a delimiter the name has no hierarchy to split, so the full name is shown; otherwise
  // the row's label is used. An empty result falls back to the display name and then to the server
  // name.
  std::string name = mb.Delimiter.empty() ? mb.Name : row.label;
  if (name.empty()) name = cleanDisplayName(mb.DisplayName.empty() ? mb.Name : mb.DisplayName);
  if (!mb.Delimiter.empty() && isGmailSystemFolder(mb.Name)) name = cleanDisplayName(name);
  name = outsideText(name);
  if (row.hidden) name += " (hidden)";

  std::string indent(static_cast<size_t>(2 * row.depth), ' ');
  std::string lead = icons(m) ? "    " : (selected ? "    > " : "      ");
  if (row.hasChildren) {
    lead = icons(m) ? std::string("  ") + (row.collapsed ? "▸" : "▾") + " "
                    : std::string("    ") + (row.collapsed ? "+" : "-") + " ";
  }
  // The spinner replaces the fold mark while the folder is syncing or filling, so this check has
  // to come after the lead has been chosen.
  if (m.sync->syncVisible.contains(mb.ID) || m.sync->filling.contains(mb.ID))
    lead = "    " + m.sync->spinner.View() + " ";
  std::string badge = count > 0 ? mailboxBadgeStyle(m, mb, selected).Render(badgeText(count)) : "";
  // A quiet mark before the badge: the local copy lacks mail the server has
  // (the fill has not come to the folder yet, or it waits after a failure).
  if (folderCopyIncomplete(m, mb)) {
    tui::Style st = selected ? mailboxBadgeStyle(m, mb, true) : m.styles.FeedItem.Foreground(m.styles.Theme.Dimmed);
    std::string mark = st.Render(glyph(m, "◌", "~"));
    badge = badge.empty() ? mark : mark + " " + badge;
  }
  return mailboxAccentStyle(m, mb, selected).Width(width).Render(renderFeedRow(indent + lead, name, badge, width));
}

// Builds the body line by line, then frames it. W leaves out the two columns of the side borders,
// and s is the number of lines a row counts for: 1 in compact density, 2 otherwise.
std::string Model::renderAccountsPane() const {
  const int outerW = feedsPaneWidth();
  const int W = std::max(outerW - 2, 1);
  const int H = std::max(height - 3, 1);
  const int s = styles.Density == "compact" ? 1 : 2;
  const bool isFocused = focused == paneAccounts;
  std::vector<std::string> lines;
  if (cfg.Display.ShowPaneHeaders)
    lines.push_back(renderPaneHeaderWithAccent(paneAccounts, headerLabel(*this, "Accounts"), isFocused, W,
                                               styles.PaneHeaderActive));
  // The footer takes s lines as well. At height 33 with headers on and s = 2, H is 30, forRows is
  // 30 - 1 - 2 = 27, and 13 rows are drawn from the scroll offset on.
  int forRows = std::max(H - (cfg.Display.ShowPaneHeaders ? 1 : 0) - s, 0);
  int visibleRows = std::max(forRows / s, 1);
  const auto& rows = sidebar->sidebarRows;
  const int n = static_cast<int>(rows.size());
  for (int i = sidebar->sidebarOffset; i < std::min(n, sidebar->sidebarOffset + visibleRows); ++i) {
    const SidebarRow& r = rows[static_cast<size_t>(i)];
    const bool sel = i == sidebar->sidebarCursor;
    const tui::Style noAccountBadge = accountBadgeStyle(*this, 0, sel);
    switch (r.kind) {
      case SidebarRowKind::kUnified:
        lines.push_back(plainRow(*this, glyph(*this, "◎ ", "* "), "Unified Inbox", unifiedUnreadCount(*this),
                                 sel ? sidebarSelectedBadgeStyle(*this, "") : styles.UnreadBadge, sel, W));
        break;
      case SidebarRowKind::kAccount: lines.push_back(renderAccountHeader(*this, r.accountID, sel, W)); break;
      case SidebarRowKind::kSystemSection:
      case SidebarRowKind::kLabelSection: lines.push_back(renderSectionHeader(*this, r, sel, W)); break;
      case SidebarRowKind::kFolder:
        // A row whose folder is no longer in the model is passed over, so a row list older than
        // the mailbox list draws one row fewer.
        if (const db::Mailbox* mb = mailboxByID(r.mailboxID)) {
          // A rename prompt takes the place of the folder's own row. A new-folder prompt is added
          // below the selected row instead, one level deeper, after the switch.
          if (sel && sidebar->folderPrompt.active && sidebar->folderPrompt.rename)
            lines.push_back(folderPromptRow(*this, r.depth, W));
          else
            lines.push_back(renderSidebarMailboxRow(*this, *mb, r, sel, W));
        }
        break;
      case SidebarRowKind::kOutbox:
        lines.push_back(plainRow(*this, glyph(*this, "↑ ", "^ "), "Outbox", outboxTrouble(*this),
                                 sel ? sidebarSelectedBadgeStyle(*this, "")
                                     : styles.UnreadBadge.Foreground(styles.Theme.Error),
                                 sel, W));
        break;
      case SidebarRowKind::kNeedsYou:
        lines.push_back(plainRow(*this, glyph(*this, "◆ ", "! "), "Needs You", needsYouShownCount(*this), noAccountBadge,
                                 sel, W));
        break;
      case SidebarRowKind::kWaiting:
        lines.push_back(plainRow(*this, glyph(*this, "↗ ", "> "), "Waiting on Them",
                                 triage->waiting.count, noAccountBadge, sel, W));
        break;
      case SidebarRowKind::kSnoozed:
        lines.push_back(plainRow(*this, glyph(*this, "◔ ", "z "), "Snoozed",
                                 triage->snooze.count, noAccountBadge, sel, W));
        break;
    }
    if (sel && sidebar->folderPrompt.active && !sidebar->folderPrompt.rename)
      lines.push_back(folderPromptRow(*this, r.depth + 1, W));
  }
  if (rows.empty()) {
    // The hint leads to the account manager only where this build has it.
    std::string hint = !screenAvailable(*this, Overlay::kAccounts) ? "  No accounts configured."
                       : icons(*this) && !styles.PlainUI          ? "  ＋ press M to add accounts"
                                                                   : "  press M to add accounts";
    lines.push_back(styles.FeedItem.Foreground(styles.Theme.Dimmed).Render(hint));
  }
  std::string footer = styles.ArticleRead.Width(W).Render(fmt::format("  {} accounts", sync->accounts.size()));
  const std::string blank = styles.FeedItem.Width(W).Render("");
  const int blankLines = viewLineCount({blank});
  // Fills up to H - s lines so that the footer sits at the bottom. Lines are counted, not entries,
  // because one rendered entry can span several lines.
  for (int have = viewLineCount(lines); have < std::max(H - s, 0); have += blankLines) lines.push_back(blank);
  lines.push_back(footer);
  std::string body;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) body.push_back('\n');
    body += lines[i];
  }
  // The pane mostly stays as it was from one frame to the next.
  AccountsPaneFrame& last = sidebar->lastFrame;
  // The key holds what shapes the frame apart from the body: size, focus, border style, colours
  // and the terminal's colour profile. A setting newly used by PaneFrame or clampView must be
  // added here, or the pane keeps showing the old frame after it changes.
  std::string key = fmt::format("{}x{} {:d}{:d}{:d} {} {} {} {}", W, H, isFocused, styles.PlainUI,
                                styles.RoundedCorners, styles.Theme.Bg, styles.Theme.Border, styles.Theme.BorderFocus,
                                static_cast<int>(tui::ColorProfile()));
  if (last.framed.empty() || last.body != body || last.key != key) {
    // The frame is rendered before body is moved into the cache; the other order would frame an
    // emptied string.
    last.framed = styles.PaneFrame(isFocused).Render(clampView(body, W, H, styles.Theme.Bg));
    last.body = std::move(body);
    last.key = std::move(key);
  }
  return last.framed;
}

}  // namespace lp::ui
