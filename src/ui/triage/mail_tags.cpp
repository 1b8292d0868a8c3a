/*
 * Keeps names and colours for each account's IMAP keywords and changes the keywords on the server.
 * Names and colours live in the store with a cache in the model, and a successful save is followed
 * by reloadMailTags to renew that cache. A server change is packed by prepareMailTagChange into a
 * value holding what it needs, run apart from the model and answered by handleMailTagChanged,
 * which accepts only the latest operation. The settings and classification overlays share one
 * editor state, so openMailTagSettings or prepareMessageMailTags must set it up before keys or
 * saves use it.
 */
#include "ui/triage/mail_tags.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/context.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "db/db.h"
#include "imap/client.h"
#include "imap/session_pool.h"
#include "ui/input/feature_calls.h"
#include "ui/list/list_record.h"
#include "ui/model/model.h"
#include "ui/panels/manager_chrome.h"
#include "ui/panels/soft_panel.h"
#include "ui/panels/text.h"
#include "ui/plugins/plugin_ui.h"
#include "ui/sidebar/sidebar_actions.h"
#include "ui/sync/list_loads.h"
#include "ui/sync/sync.h"
#include "ui/sync/sync_state.h"
#include "ui/theme/color_picker.h"
#include "ui/triage/classification.h"
#include "ui/triage/needs_you.h"
#include "ui/triage/triage_state.h"

namespace lp::ui {

namespace {

using namespace std::chrono_literals;

// Gives 0 for a mailbox the model does not know; handleMailTagKey treats 0 as no account selected.
int64_t accountOfMailbox(const Model& m, int64_t mailboxID) {
  const db::Mailbox* mb = m.mailboxByID(mailboxID);
  return mb ? mb->AccountID : 0;
}

// The definitions of one account, in the cache's order.
std::vector<mailtag::Definition> definitionsOf(const Model& m, int64_t accountID) {
  std::vector<mailtag::Definition> out;
  for (const auto& d : m.triage->mailTags.definitions) {
    if (d.AccountID == accountID) out.push_back(d);
  }
  return out;
}

// The account's definition of a keyword, else its default.
mailtag::Definition definitionFor(const std::vector<mailtag::Definition>& defs, int64_t accountID,
                                  const std::string& keyword) {
  for (const auto& d : defs) {
    if (d.AccountID == accountID && EqualFoldASCII(d.Keyword, keyword)) return d;
  }
  // A keyword found on a message but not among the definitions still gets one, so callers need no
  // case for a missing entry.
  return mailtag::Default(accountID, keyword);
}

bool hasFlag(const ListMessage& msg, const std::string& keyword) {
  return std::any_of(msg.Flags.begin(), msg.Flags.end(),
                     [&](const std::string& f) { return EqualFoldASCII(f, keyword); });
}

// std::clamp needs a low bound no higher than the high one, and with 0 rows the high one would be
// -1.
int clampRow(int cursor, int rows) { return rows == 0 ? 0 : std::clamp(cursor, 0, rows - 1); }

}  // namespace

// A failed read reports its error and keeps the old definitions. Success replaces the whole
// vector, so references into it do not survive this call.
void reloadMailTags(Model& m) {
  if (!m.db) return;
  auto r = m.db->ListMailTags();
  if (!r) {
    m.setStatus("mail tags: " + r.error().text(), true);
    return;
  }
  m.triage->mailTags.definitions = std::move(*r);
}

// Names come from the account that owns the message's mailbox, since the same keyword can be
// defined differently in two accounts.
std::vector<AnnotationTag> mailTagsForMessage(const Model& m, const ListMessage& msg) {
  const int64_t account = accountOfMailbox(m, msg.MailboxID);
  std::vector<AnnotationTag> out;
  for (const auto& kw : mailtag::Keywords(msg.Flags)) {
    const auto d = definitionFor(m.triage->mailTags.definitions, account, kw);
    out.push_back({tagMail, sanitizePluginLine(d.Name), d.Color});
  }
  return out;
}

// Drops a category chip when the message carries that category's keyword, because the mail tag
// added below stands for the same thing: "work" goes when "$label2" is set. A category without a
// keyword, such as "github", stays.
std::vector<AnnotationTag> mergeMessageTags(const Model& m, std::vector<AnnotationTag> tags, const ListMessage& msg) {
  std::erase_if(tags, [&](const AnnotationTag& t) {
    if (t.kind != tagCategory) return false;
    const std::string kw = categoryKeyword(t.category);
    return !kw.empty() && hasFlag(msg, kw);
  });
  for (auto& t : mailTagsForMessage(m, msg)) tags.push_back(std::move(t));
  return tags;
}

void prepareMessageMailTags(Model& m, int64_t messageID) {
  reloadMailTags(m);
  auto& e = m.triage->mailTags.editor;
  e = MailTagEditor{};
  for (const auto& x : m.list->messages) {
    if (x.ID == messageID) {
      e.message = db::MessageOf(x);
      break;
    }
  }
  // The stored record replaces the list's copy when it can be read; otherwise the copy found above
  // stays in use.
  if (m.db) {
    if (auto r = m.db->GetMessage(messageID)) e.message = std::move(*r);
  }
  // This comes last because the account is derived from the message's mailbox.
  e.accountID = accountOfMailbox(m, e.message.MailboxID);
}

void openMailTagSettings(Model& m) {
  reloadMailTags(m);
  auto& e = m.triage->mailTags.editor;
  e = MailTagEditor{};
  // With manager set, handleMailTagChanged reports a failure in the status line and not in this
  // editor.
  e.manager = true;
  if (!m.sync->accounts.empty()) e.accountID = m.sync->accounts[0].ID;
  m.overlay = Overlay::kMailTags;
}

tui::Cmd handleMailTagKey(Model& m, const tui::KeyMsg& k) {
  auto& tags = m.triage->mailTags;
  auto& e = tags.editor;
  e.error.clear();
  // The form takes keys before the list does; otherwise an e, c or r typed into a name would run a
  // list command.
  if (e.form) {
    if (k.Type == tui::KeyType::kEnter) {
      const std::string name = TrimSpace(e.input.Value());
      // Starting from the existing definition keeps its colour while the name changes.
      mailtag::Definition d = definitionFor(tags.definitions, e.accountID, e.keyword);
      d.AccountID = e.accountID;
      d.Name = name;
      if (!m.db) {
        e.error = "No database is open.";
        return {};
      }
      if (auto st = m.db->SaveMailTag(d); !st) {
        e.error = st.error().text();
        return {};
      }
      // Only a successful save closes the form; the returns above leave it open with the typed
      // name and the error.
      e.form = false;
      ++tags.searchVersion;
      reloadMailTags(m);
      m.setStatus("Tag mapping saved locally", false);
      tui::Cmd clear = m.clearStatusCmd();
      if (m.searchMode)
        return tui::Batch(clear, modelSearchCmd(m));
      return clear;
    }
    if (k.Type == tui::KeyType::kEscape) {
      e.form = false;
      return {};
    }
    return e.input.Update(k);
  }
  const auto rows = definitionsOf(m, e.accountID);
  const int n = static_cast<int>(rows.size());
  // The list can be shorter than when the cursor was set, so rows are picked through this clamped
  // index.
  const int sel = clampRow(e.cursor, n);
  if (keyMatches(k, m.keys.Cancel) || keyMatches(k, m.keys.Back)) {
    m.overlay = Overlay::kSettings;
    return {};
  }
  if (k.Type == tui::KeyType::kLeft || k.Type == tui::KeyType::kRight) {
    const int count = static_cast<int>(m.sync->accounts.size());
    if (count > 0) {
      const int step = k.Type == tui::KeyType::kLeft ? -1 : 1;
      // Wraps in both directions. C++ keeps the sign in %, so with 3 accounts a step left from 0
      // gives -1, then -1 + 3 = 2.
      e.accountIndex = ((e.accountIndex + step) % count + count) % count;
      e.accountID = m.sync->accounts[static_cast<size_t>(e.accountIndex)].ID;
      e.cursor = 0;
    }
    return {};
  }
  if (keyMatches(k, m.keys.Up)) {
    e.cursor = std::max(e.cursor - 1, 0);
    return {};
  }
  if (keyMatches(k, m.keys.Down)) {
    e.cursor = std::min(e.cursor + 1, std::max(n - 1, 0));
    return {};
  }
  const std::string key = k.String();
  if (key == "e") {
    if (e.accountID == 0) {
      e.error = "Select an account first.";
      return {};
    }
    if (n == 0) return {};
    e.form = true;
    e.keyword = rows[static_cast<size_t>(sel)].Keyword;
    e.input = tui::TextInput();
    e.input.charLimit = 80;
    e.input.width = std::clamp(m.width - 12, 1, 52);
    e.input.SetValue(rows[static_cast<size_t>(sel)].Name);
    e.input.CursorEnd();
    return e.input.Focus();
  }
  if (key == "c" && n > 0) {
    std::string start = rows[static_cast<size_t>(sel)].Color;
    // A tag with no colour of its own starts the picker from the theme's category background.
    if (start.empty()) start = resolveTagColor("category", m.cfg.Display.TagColors, m.styles.Theme).bg;
    auto [r, g, b, ok] = parseHexRGB(start);
    (void)ok;  // an unreadable colour starts the picker at black
    m.ColorPicker = newColorPicker(Overlay::kMailTags, rows[static_cast<size_t>(sel)].Keyword, "bg", r, g, b);
    m.overlay = Overlay::kColorPicker;
    return {};
  }
  if (key == "r" && n > 0) {
    mailtag::Definition d = rows[static_cast<size_t>(sel)];
    // An empty colour hands the tag back to the theme; its name is kept.
    d.Color.clear();
    if (m.db) {
      if (auto st = m.db->SaveMailTag(d); !st) {
        e.error = st.error().text();
      } else {
        reloadMailTags(m);
      }
    }
    return {};
  }
  return {};
}

// Looks the keyword up in the editor's current account, so the editor must still be on the account
// whose tag is being coloured.
Status saveMailTagColor(Model& m, const std::string& keyword, const std::string& color) {
  const int64_t account = m.triage->mailTags.editor.accountID;
  for (const auto& d : m.triage->mailTags.definitions) {
    if (d.AccountID != account || !EqualFoldASCII(d.Keyword, keyword)) continue;
    // The change is made on a copy, so the cache keeps the old colour if the save fails.
    mailtag::Definition changed = d;
    changed.Color = color;
    if (!m.db) return Fail("No database is open.");
    if (auto st = m.db->SaveMailTag(changed); !st) return st;
    reloadMailTags(m);
    // Returning at once is required: reloadMailTags has replaced the vector that this loop and d
    // refer to.
    return {};
  }
  return Fail("tag mapping no longer exists");
}

std::string renderMailTagsOverlay(const Model& m) {
  const int W = std::clamp(m.width - 4, 1, 70);
  const ManagerChrome chrome = newManagerChrome(W, m.styles.PlainUI, m.styles.Theme);
  const tui::Style body = tui::Style().Background(chrome.baseBg).Foreground(chrome.text);
  const auto& e = m.triage->mailTags.editor;
  const int cut = W < 6 ? 1 : W - 4;
  std::vector<std::string> lines;
  auto add = [&](const std::string& s) { lines.push_back(body.Render(truncate(s, cut))); };
  add("Tag names and colors");
  std::string account = "No account";
  if (!m.sync->accounts.empty()) {
    const int i = std::clamp(e.accountIndex, 0, static_cast<int>(m.sync->accounts.size()) - 1);
    account = sanitizePluginLine(m.sync->accounts[static_cast<size_t>(i)].Name);
  }
  add((m.sync->accounts.empty() ? account : "Account: " + account) + "   (←→ changes account)");
  add("Names and colors are local; assignments sync with IMAP.");
  if (e.form) {
    add("");
    add("Display name");
    lines.push_back(body.Render(truncate(e.input.View(), cut)));
    add("");
    add("enter save   esc cancel");
  } else {
    const auto rows = definitionsOf(m, e.accountID);
    const int n = static_cast<int>(rows.size());
    if (n == 0) {
      add("");
      add("No tags found. Sync your account to discover tags.");
    }
    // The window scrolls to keep the cursor on its last row. At height 24 V is 11, so cursor 14
    // gives F = 4 and shows rows 4 to 14; with 20 tags, "5 more below" follows.
    const int V = std::max(m.height - 13, 1);
    const int F = std::max(e.cursor - V + 1, 0);
    const int end = std::min(F + V, n);
    std::string style = m.styles.PlainUI ? "plain" : config::NormalizeTagStyle(m.cfg.Display.TagStyle);
    if (style == "glyph-pills" || style == "tag-icons") style = "pills";
    const std::string ends = config::NormalizeTagEnds(m.cfg.Display.TagEnds);
    for (int i = F; i < end; ++i) {
      const auto& d = rows[static_cast<size_t>(i)];
      TagChip c = chipFor(tagMail, sanitizePluginLine(d.Name), d.Color, style, 0, m.cfg.Display.Icons);
      c.ends = ends;
      // The text is cut before the chip is styled; at the full width of 70 it may take 58 cells.
      c.text = truncate(c.text, W < 14 ? 1 : W - 12);
      const bool selected = i == clampRow(e.cursor, n);
      lines.push_back(body.Render(selected ? "> " : "  ") + renderChips(m, {c}, body));
    }
    if (end < n) add(fmt::format("{} more below", n - end));
    add("");
    add("↑↓ select   e rename   c color   r theme color");
    add("esc back to settings");
  }
  if (m.triage->mailTags.busy) add("Saving tag to server…");
  if (!e.error.empty()) {
    add("");
    add("Error: " + sanitizePluginLine(e.error));
  }
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return renderSoftPanelBox(body.Padding(1, 2).Width(W).Render(text), W, "larkpost", "mail tags", chrome);
}

// ---- The server change ----

MailTagChange prepareMailTagChange(const Model& m, const std::string& keyword, bool add, uint64_t operation,
                                   const db::Message& record) {
  // Everything is copied, since the editor may hold another message by the time run() executes. An
  // unknown mailbox leaves mailboxName empty, which run() refuses.
  MailTagChange c;
  c.operation = operation;
  c.keyword = keyword;
  c.add = add;
  c.record = record;
  c.store = m.db;
  c.sessions = m.sessions;
  c.account = accountCfgForMailbox(m, record.MailboxID);
  if (const db::Mailbox* mb = m.mailboxByID(record.MailboxID)) c.mailboxName = mb->Name;
  return c;
}

MailTagChangedMsg MailTagChange::run() const {
  MailTagChangedMsg out;
  out.operation = operation;
  out.messageID = record.ID;
  out.mailboxID = record.MailboxID;
  // The lookup error has to be ruled out before account is dereferenced below.
  if (!account) {
    out.err = account.error();
    return out;
  }
  // IMAP servers never assign UID 0, so a record with it has no server copy to change.
  if (!store || !sessions || mailboxName.empty() || account->IMAPHost.empty() || record.UID == 0) {
    out.err = Error("a connected IMAP message is required to change tags");
    return out;
  }
  const Context ctx = Context::Background().WithTimeout(30s);
  auto st = sessions->Do(ctx, *account, [&](imap::Client& client) -> Status {
    // The message is read again inside the session because it may have moved or been given a new
    // UID since the editor opened, and the keyword must not land on a different message.
    auto stored = store->GetMessage(record.ID);
    if (!stored) return Fail(stored.error());
    if (stored->MailboxID != record.MailboxID || stored->UID != record.UID)
      return Fail("message changed; reopen its tag editor");
    // A UID identifies a message only together with its mailbox's UIDVALIDITY, so the stored value
    // goes along with the request.
    auto validity = store->MailboxUIDValidity(record.MailboxID);
    if (!validity) return Fail(validity.error());
    auto flags = client.SetKeyword(ctx, mailboxName, record.UID, *validity, keyword, add);
    if (!flags) return Fail(flags.error());
    // The flags stored are those SetKeyword returned, not a local guess. A failure here is worded
    // differently because the server has already changed.
    if (auto w = store->ApplyServerFlags(record.MailboxID, {{record.UID, *flags}}); !w)
      return Fail(Error::Wrap("tag changed on server, but its local cache could not be saved", w.error()));
    return {};
  });
  if (!st) out.err = st.error();
  return out;
}

tui::Cmd changeMailTagCmd(const Model& m, const std::string& keyword, bool add, uint64_t operation,
                          const db::Message& record) {
  return [c = prepareMailTagChange(m, keyword, add, operation, record)]() -> tui::Msg { return c.run(); };
}

// Reloads what is on screen: the search results in search mode, the mailbox's messages otherwise.
tui::Cmd visibleTagMessagesCmd(const Model& m) {
  if (m.searchMode)
    return modelSearchCmd(m);
  return m.visibleMessagesCmd();
}

tui::Cmd handleMailTagChanged(Model& m, const MailTagChangedMsg& msg) {
  auto& tags = m.triage->mailTags;
  // An outdated answer is dropped before busy is touched, so a newer change still in flight stays
  // marked as busy.
  if (msg.operation != tags.operation) return {};
  tags.busy = false;
  ++tags.searchVersion;
  auto& e = tags.editor;
  const bool forTarget = msg.messageID != 0 && msg.messageID == e.message.ID;
  if (msg.err) {
    const std::string line = sanitizePluginLine(msg.err->text());
    m.setStatus("Mail tag: " + line, true);
    if (forTarget && !e.manager) e.error = line;
    // Some errors arrive after the server took the change, so the mailbox is synced to bring the
    // local flags back in line.
    return tui::Batch(m.clearStatusCmd(), syncMailboxCmdWithMode(m, msg.mailboxID, false, false));
  }
  reloadMailTags(m);
  // Reading the message again updates the flags behind the overlay's [x] marks.
  if (m.db && forTarget) {
    if (auto r = m.db->GetMessage(msg.messageID)) e.message = std::move(*r);
  }
  // This is set only when saveCategoryTag was given a category. The overlay stays open here,
  // whereas handleClassificationMsg closes it.
  if (msg.classification) {
    m.plugins->overrides[msg.classification->MessageID] = msg.classification->Overrides;
    if (m.overlay == Overlay::kClassification && m.triage->classification.messageID == msg.classification->MessageID)
      recomputeClassificationChoices(m);
  }
  m.setStatus("Mail tag saved to server", false);
  return tui::Batch(m.clearStatusCmd(), visibleTagMessagesCmd(m), needsYouRefreshCmd(m));
}

// Renews the edited message from a freshly loaded list without moving the user's highlight. A list
// that lacks the message changes nothing.
void refreshMailTagTarget(Model& m, const MessageList& loaded) {
  auto& e = m.triage->mailTags.editor;
  auto it = std::find_if(loaded.begin(), loaded.end(), [&](const ListMessage& x) { return x.ID == e.message.ID; });
  if (it == loaded.end()) return;
  e.message = db::MessageOf(*it);
  auto& c = m.triage->classification;
  if (m.overlay != Overlay::kClassification || c.messageID != e.message.ID) return;
  // The value is remembered rather than its index, because the tags may have changed: one new tag
  // ahead of "tag:invoices" moves it from 17 to 18. If the value is gone, the recomputed choice
  // stands.
  const std::string remembered =
      c.choice >= 0 && c.choice < static_cast<int>(c.choices.size()) ? c.choices[static_cast<size_t>(c.choice)] : "";
  c.tags = definitionsOf(m, e.accountID);
  recomputeClassificationChoices(m);
  if (remembered.empty()) return;
  auto found = std::find(c.choices.begin(), c.choices.end(), remembered);
  if (found != c.choices.end()) c.choice = static_cast<int>(found - c.choices.begin());
}

}  // namespace lp::ui

namespace lp::ui {

// The caches are replaced before refreshMailTagTarget runs, since it rebuilds the open overlay's
// choices from them; the other order would show the old tags and decisions.
void installLoadedTags(Model& m, std::map<int64_t, std::vector<db::PluginAnnotation>> annotations,
                       std::map<int64_t, std::map<std::string, db::ClassificationOverride>> overrides,
                       const MessageList& loaded) {
  m.plugins->annotations = std::move(annotations);
  m.plugins->overrides = std::move(overrides);
  reloadMailTags(m);
  refreshMailTagTarget(m, loaded);
}

}  // namespace lp::ui
