/*
 * Drives the Filters screen as a small state machine over m.filterManager: list, account choice,
 * English input and review, with one key handler and one drawn body per mode. Slow work is
 * returned as commands that hold copies of what they need and report back through messages. A new
 * rule goes from the input to the provider, comes back as a draft for review, has its destination
 * folders prepared if it moves mail, and only then is stored. Changes to stored rules are written
 * first and the list is read again, so the screen follows the store.
 */
#include "ui/filters/filter_manager.h"

#include <algorithm>

#include "ai/ai.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "db/db.h"
#include "imap/client.h"
#include "imap/session_pool.h"
#include "richmail/text.h"
#include "tui/style/text.h"
#include "ui/filters/filter_runner.h"
#include "ui/filters/filter_state.h"
#include "ui/input/feature_calls.h"
#include "ui/model/model.h"
#include "ui/model/wiring.h"
#include "ui/panels/form_render.h"
#include "ui/panels/overlays.h"
#include "ui/panels/soft_panel.h"
#include "ui/panels/text.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/accounts.h"
#include "ui/sync/sync_state.h"
#include "ui/model/routes.h"

namespace lp::ui {

namespace {

constexpr auto kGenerateDeadline = std::chrono::seconds(45);
constexpr auto kPrepareDeadline = std::chrono::seconds(45);

// The pointer reaches into m.sync->accounts and holds only until that vector changes. Null means
// the rule names an account that is not loaded.
const db::Account* accountByID(const Model& m, int64_t id) {
  for (const auto& a : m.sync->accounts) {
    if (a.ID == id) return &a;
  }
  return nullptr;
}

// Scope 0 stands for all accounts; other values must equal the account ID.
bool inScope(int64_t scope, int64_t accountID) { return scope == 0 || scope == accountID; }

tui::TextInput newFilterInput() {
  tui::TextInput in;
  in.placeholder = "e.g. move newsletters from substack.com to a folder named Reading";
  return in;
}

// Keeps the selected rule row inside the drawn rows.
void keepCursorInView(Model& m) {
  auto& fm = *m.filterManager;
  int rows = std::max(1, filterListBodyHeight(m));
  if (fm.cursor < fm.offset) fm.offset = fm.cursor;
  if (fm.cursor >= fm.offset + rows) fm.offset = fm.cursor - rows + 1;
  // Stops the window from running past the end once rules are deleted. With 12 rules and 10 rows
  // the largest offset is 2, so an offset of 5 left from a longer list comes back to 2.
  int maxOffset = std::max(0, static_cast<int>(fm.rules.size()) - rows);
  fm.offset = std::clamp(fm.offset, 0, maxOffset);
}

// Returns null for an empty list or a cursor out of range. The pointer is into fm.rules, so a
// reload invalidates it.
const db::RuleRecord* selectedRule(const Model& m) {
  const auto& fm = *m.filterManager;
  if (fm.cursor < 0 || fm.cursor >= static_cast<int>(fm.rules.size())) return nullptr;
  return &fm.rules[fm.cursor];
}

std::vector<int64_t> allFolderIDs(const Model& m) {
  std::vector<int64_t> ids;
  for (const auto& mb : m.sync->mailboxes) ids.push_back(mb.ID);
  return ids;
}

// ---- Keys, by mode ----

// A store change to the selected rule, then the list read again.
template <class Change>
void changeSelectedRule(Model& m, const std::string& failPrefix, Change&& change) {
  auto& fm = *m.filterManager;
  const db::RuleRecord* r = selectedRule(m);
  if (!r || !m.db) return;
  // The record must be used before the reload below, which replaces the vector it lives in. On
  // failure the list stays as it was and the status carries the reason.
  if (auto st = change(*r); !st) {
    fm.status = failPrefix + st.error().text();
    return;
  }
  if (auto st = reloadFilterRules(m); !st) {
    fm.status = "reload failed: " + st.error().text();
    return;
  }
  fm.status.clear();
}

// Checks run from top to bottom, so a configured binding tested earlier wins over a fixed letter
// tested later.
tui::Cmd handleFilterList(Model& m, const tui::KeyMsg& k) {
  auto& fm = *m.filterManager;
  const std::string key = k.String();
  const int n = static_cast<int>(fm.rules.size());
  if (keyMatches(k, m.keys.Cancel)) {
    m.overlay = Overlay::kNone;
    return {};
  }
  if (keyMatches(k, m.keys.Up)) {
    if (fm.cursor > 0) --fm.cursor;
    keepCursorInView(m);
    return {};
  }
  if (keyMatches(k, m.keys.Down)) {
    if (fm.cursor < n - 1) ++fm.cursor;
    keepCursorInView(m);
    return {};
  }
  if (key == "n") {
    fm.mode = filterModePickAccount;
    fm.acctCursor = defaultAcctCursor(m);
    fm.status.clear();
    return {};
  }
  if (keyMatches(k, m.keys.Space)) {
    changeSelectedRule(m, "update failed: ",
                       [&](const db::RuleRecord& r) { return m.db->SetRuleEnabled(r.ID, !r.Enabled); });
    return {};
  }
  if (keyMatches(k, m.keys.Delete)) {
    // Only the rule under the cursor, which is always a drawn row.
    changeSelectedRule(m, "delete failed: ", [&](const db::RuleRecord& r) { return m.db->DeleteRule(r.ID); });
    return {};
  }
  if (key == "K") {
    reorderRule(m, -1);
    return {};
  }
  if (key == "J") {
    reorderRule(m, +1);
    return {};
  }
  // Test and run share one path; the flag only decides whether matches are acted on or just
  // counted.
  if (key == "t") return runSelectedRule(m, true);
  if (key == "r") return runSelectedRule(m, false);
  if (key == "a") {
    fm.status = "running all rules on all mail…";
    // Rule ID 0 tells the runner to use every enabled rule, here over all loaded folders rather
    // than the inboxes alone.
    return applyRulesCmd(m, allFolderIDs(m), false, 0);
  }
  return {};
}

tui::Cmd handleFilterPickAccount(Model& m, const tui::KeyMsg& k) {
  auto& fm = *m.filterManager;
  if (keyMatches(k, m.keys.Cancel)) {
    fm.mode = filterModeList;
    return {};
  }
  if (keyMatches(k, m.keys.Up)) {
    if (fm.acctCursor > 0) --fm.acctCursor;
    return {};
  }
  if (keyMatches(k, m.keys.Down)) {
    // The cursor may equal the account count because row 0 is "All accounts". With two accounts
    // the valid rows are 0, 1 and 2.
    if (fm.acctCursor < static_cast<int>(m.sync->accounts.size())) ++fm.acctCursor;
    return {};
  }
  if (keyMatches(k, m.keys.Confirm)) {
    // Row 0 becomes scope 0, and row n maps to accounts[n - 1]. Picking an account also replaces
    // the input, so each new rule starts with an empty text.
    fm.draftAcct = fm.acctCursor == 0 ? 0 : m.sync->accounts[fm.acctCursor - 1].ID;
    fm.input = newFilterInput();
    fm.mode = filterModeInput;
    return fm.input.Focus();
  }
  return {};
}

tui::Cmd handleFilterInput(Model& m, const tui::Msg& msg, const tui::KeyMsg& k) {
  auto& fm = *m.filterManager;
  if (keyMatches(k, m.keys.Cancel)) {
    fm.mode = filterModeList;
    fm.input.Blur();
    return {};
  }
  if (keyMatches(k, m.keys.Confirm)) {
    std::string text = fm.input.Value();
    // A blurred input means a request is already under way, since submitting blurs it below. This
    // keeps a second Confirm from sending the same text again; a failed generation gives the focus
    // back.
    if (text.empty() || !fm.input.Focused()) return {};
    fm.draftEn = text;
    fm.status = "generating…";
    fm.input.Blur();
    return generateFilterCmd(m, text, fm.draftAcct);
  }
  return fm.input.Update(msg);
}

tui::Cmd handleFilterReview(Model& m, const tui::KeyMsg& k) {
  auto& fm = *m.filterManager;
  // While destination folders are being prepared every key is ignored, Cancel included, so the
  // draft cannot change or be saved twice. onFilterFoldersPrepared lifts the lock on success and
  // on failure.
  if (fm.saving) return {};
  const std::string key = k.String();
  if (keyMatches(k, m.keys.Cancel)) {
    fm.mode = filterModeList;
    fm.status = "discarded";
    return {};
  }
  if (key == "e") {
    fm.mode = filterModeInput;
    // The input still holds the submitted text, because submitting only blurred it, so the user
    // edits the description instead of typing it again.
    return fm.input.Focus();
  }
  // The three save keys differ only in the intent, which travels with the save and decides what
  // finishSaveDraftRule runs afterwards.
  if (keyMatches(k, m.keys.Confirm) || keyMatches(k, m.keys.Save)) return beginSaveDraftRule(m, filterSaveOnly);
  if (key == "r") return beginSaveDraftRule(m, filterSaveRunInbox);
  if (key == "a") return beginSaveDraftRule(m, filterSaveRunAll);
  return {};
}

// ---- Drawing ----

tui::Style onPanel(const ManagerChrome& chrome) { return tui::Style().Background(chrome.baseBg); }

std::string blankPanelLine(int width, const ManagerChrome& chrome) {
  // A negative width would turn into a huge unsigned count in the string constructor, hence the
  // floor at 0.
  return onPanel(chrome).Render(std::string(std::max(0, width), ' '));
}

// Exactly `height` lines: extra lines cut, missing ones blank.
std::string padBlock(const std::string& block, int width, int height, const ManagerChrome& chrome) {
  std::vector<std::string> lines = richmail::splitLinesOwned(block);
  if (static_cast<int>(lines.size()) > height) lines.resize(height);
  while (static_cast<int>(lines.size()) < height) lines.push_back(blankPanelLine(width, chrome));
  return Join(lines, "\n");
}

// The text wrapped inside two columns on each side, a blank line above
// and below, in the readable colour.
std::string wrapBodyBlock(const std::string& text, int width, const ManagerChrome& chrome) {
  const tui::Style st = onPanel(chrome).Foreground(chrome.text);
  // Two columns on each side take four, so a width of 60 wraps at 56. The floor of 1 keeps a very
  // narrow panel from asking for a zero or negative wrap width.
  int inner = std::max(1, width - 4);
  std::vector<std::string> out{blankPanelLine(width, chrome)};
  for (const auto& para : richmail::splitLinesOwned(text)) {
    // Blank lines in the text are kept as full panel lines, so paragraphs stay apart and the
    // background has no gaps.
    if (para.empty()) {
      out.push_back(blankPanelLine(width, chrome));
      continue;
    }
    for (const auto& line : richmail::splitLinesOwned(tui::Wrap(para, inner))) {
      out.push_back(padStyled(onPanel(chrome).Render("  ") + st.Render(line), width, chrome.baseBg));
    }
  }
  out.push_back(blankPanelLine(width, chrome));
  int n = static_cast<int>(out.size());
  return clampView(Join(out, "\n"), width, n + 1, chrome.baseBg);
}

std::string rowLine(bool selected, const std::string& text, const std::string& colour, int width,
                    const ManagerChrome& chrome) {
  // Three columns are held back: two for the rail and one for the leading space. At width 80 the
  // text is cut to 77 and the body padded to 78.
  std::string cut = truncate(text, std::max(1, width - 3));
  std::string body = onPanel(chrome).Foreground(colour).Render(" " + cut);
  return softRail(selected, chrome.baseBg, chrome) + padStyled(body, std::max(1, width - 2), chrome.baseBg);
}

std::string filterListRows(const Model& m, int width, int height, const ManagerChrome& chrome) {
  const auto& fm = *m.filterManager;
  if (fm.rules.empty()) {
    std::string hint = truncate("No filters yet. Press n to create one from plain English.", std::max(1, width - 4));
    return padStyled(onPanel(chrome).Render("  ") + onPanel(chrome).Foreground(chrome.muted).Render(hint), width,
                     chrome.baseBg);
  }
  int rows = std::max(1, height);
  // The model is const here, so the window is worked out again in a local for the height really
  // given, which may differ from what filterListBodyHeight expects. With 5 rows, offset 0 and
  // cursor 7, the offset becomes 3 and rules 3 to 7 are drawn.
  int offset = std::clamp(fm.offset, 0, std::max(0, static_cast<int>(fm.rules.size()) - 1));
  if (fm.cursor < offset) offset = fm.cursor;
  if (fm.cursor >= offset + rows) offset = fm.cursor - rows + 1;
  std::vector<std::string> lines;
  for (int i = offset; i < static_cast<int>(fm.rules.size()) && i < offset + rows; ++i) {
    const auto& r = fm.rules[i];
    std::string scope = "[all]";
    if (r.AccountID != 0) {
      // A rule can outlive its account in the loaded list; it then shows "[Account]" instead of a
      // name.
      const db::Account* a = accountByID(m, r.AccountID);
      scope = "[" + (a ? outsideText(a->Name) : std::string("Account")) + "]";
    }
    std::string text = std::string(r.Enabled ? "● " : "○ ") + scope + " " + ruleLabel(r);
    lines.push_back(rowLine(i == fm.cursor, text, r.Enabled ? chrome.text : chrome.muted, width, chrome));
  }
  return Join(lines, "\n");
}

std::string filterAccountRows(const Model& m, int width, const ManagerChrome& chrome) {
  const auto& fm = *m.filterManager;
  std::vector<std::string> lines;
  lines.push_back(rowLine(fm.acctCursor == 0, "Apply to: All accounts", chrome.text, width, chrome));
  for (size_t i = 0; i < m.sync->accounts.size(); ++i) {
    // Account i sits on row i + 1, the same shift that handleFilterPickAccount undoes on Confirm.
    lines.push_back(rowLine(fm.acctCursor == static_cast<int>(i) + 1,
                            "Apply to: " + outsideText(m.sync->accounts[i].Name), chrome.text, width, chrome));
  }
  return Join(lines, "\n");
}

std::string reviewText(const Model& m) {
  const auto& fm = *m.filterManager;
  // The provider wrote the rule: its texts are drawn, never obeyed.
  std::string text = "Generated rule:\n\n" + outsideText(fm.draft.Summary());
  if (std::string notice = filterFolderCreationNotice(m); !notice.empty()) text += "\n\n" + outsideText(notice);
  text += "\n\nFrom: " + outsideText(fm.draftEn);
  return text;
}

std::string inputText(const Model& m, const ManagerChrome& chrome) {
  // Works on a copy, so the panel colours set for drawing do not reach the input kept in the
  // model.
  tui::TextInput in = m.filterManager->input;
  in.promptStyle = onPanel(chrome).Foreground(chrome.text);
  in.textStyle = onPanel(chrome).Foreground(chrome.text);
  in.placeholderStyle = onPanel(chrome).Foreground(chrome.muted);
  return "Describe a filter in plain English:\n\n" + inputViewWithCursor(in.Focused(), in);
}

}  // namespace

// ---- State ----

FilterManager newFilterManager(const Model& m) {
  FilterManager fm;
  fm.input = newFilterInput();
  if (m.db) {
    // A missing database or a failed read opens the screen with an empty list and no error text;
    // reloadFilterRules is the variant that reports failure.
    if (auto r = m.db->ListRules()) fm.rules = std::move(*r);
  }
  return fm;
}

Status reloadFilterRules(Model& m) {
  if (!m.db) return Fail("database unavailable");
  auto r = m.db->ListRules();
  // Returns before touching the state, so a failed read keeps the old rules and cursor on screen.
  if (!r) return Fail(r.error());
  auto& fm = *m.filterManager;
  fm.rules = std::move(*r);
  // The empty case is split off because std::clamp is undefined when its upper bound, here -1, is
  // below the lower one.
  fm.cursor = fm.rules.empty() ? 0 : std::clamp(fm.cursor, 0, static_cast<int>(fm.rules.size()) - 1);
  keepCursorInView(m);
  return {};
}

tui::Cmd openFilters(Model& m) {
  m.filterManager = newFilterManager(m);
  m.overlay = Overlay::kFilters;
  return {};
}

// Messages other than keys are dropped. The input mode also gets the original message, because the
// text field's Update takes that rather than the key.
tui::Cmd handleFilterManager(Model& m, const tui::Msg& msg) {
  const auto* k = msg.as<tui::KeyMsg>();
  if (!k) return {};
  switch (m.filterManager->mode) {
    case filterModePickAccount: return handleFilterPickAccount(m, *k);
    case filterModeInput: return handleFilterInput(m, msg, *k);
    case filterModeReview: return handleFilterReview(m, *k);
    default: return handleFilterList(m, *k);
  }
}

// Guesses the account the user is working in: that of the selected folder, then the default
// account, then the first one loaded. The result is 0 when no account is loaded, which reads as
// all accounts elsewhere.
int64_t filterScopeAccountID(const Model& m) {
  if (const SidebarRow* r = m.selectedSidebarRow(); r && r->kind == SidebarRowKind::kFolder) {
    if (const db::Mailbox* mb = m.mailboxByID(r->mailboxID)) return mb->AccountID;
  }
  if (auto a = m.defaultAccountRow()) return a->ID;
  if (!m.sync->accounts.empty()) return m.sync->accounts.front().ID;
  return 0;
}

int defaultAcctCursor(const Model& m) {
  int64_t id = filterScopeAccountID(m);
  for (size_t i = 0; i < m.sync->accounts.size(); ++i) {
    // Shifted by one past the "All accounts" row: the account at index 1 gives cursor 2. An ID
    // that is not found falls back to row 0.
    if (m.sync->accounts[i].ID == id) return static_cast<int>(i) + 1;
  }
  return 0;
}

void reorderRule(Model& m, int delta) {
  auto& fm = *m.filterManager;
  int n = static_cast<int>(fm.rules.size());
  int to = fm.cursor + delta;
  // Moving past either end does nothing, so the swap below has two valid indexes.
  if (fm.cursor < 0 || fm.cursor >= n || to < 0 || to >= n || !m.db) return;
  // Renumbered as a whole, so rules of equal priority move too.
  std::vector<int64_t> ids;
  for (const auto& r : fm.rules) ids.push_back(r.ID);
  // With IDs 5, 8, 9, the cursor on 8 and a delta of -1, the store receives 8, 5, 9.
  std::swap(ids[fm.cursor], ids[to]);
  if (auto st = m.db->RenumberRules(ids); !st) {
    fm.status = "reorder failed: " + st.error().text();
    return;
  }
  if (auto st = reloadFilterRules(m); !st) {
    fm.status = "reload failed: " + st.error().text();
    return;
  }
  // Set after the reload, which keeps the cursor at its old index; the selection thus follows the
  // moved rule.
  fm.cursor = to;
  keepCursorInView(m);
  fm.status.clear();
}

tui::Cmd runSelectedRule(Model& m, bool dryRun) {
  auto& fm = *m.filterManager;
  const db::RuleRecord* r = selectedRule(m);
  if (!r) {
    fm.status = "no rule selected";
    return {};
  }
  // compileRules drops disabled rules, so without this check the run would only report that there
  // are no enabled rules.
  if (!r->Enabled) {
    fm.status = "rule is disabled — press space to enable";
    return {};
  }
  // A single rule runs over the inboxes in its scope, not over every folder as "run all" does.
  auto ids = filterRunMailboxIDs(m, *r);
  if (ids.empty()) {
    fm.status = "no inbox found for this rule's accounts";
    return {};
  }
  fm.status = dryRun ? "testing…" : "running…";
  return applyRulesCmd(m, ids, dryRun, r->ID);
}

int filterListBodyHeight(const Model& m) {
  int h = std::min(m.height - 4, 32);
  // Takes away the four lines renderFilterManager draws around the list: a blank line, the status
  // and two rows of hints. A screen height of 24 gives 20 and then 16 rows; from height 36 up the
  // cap of 32 leaves 28. Change both places together, or scrolling and drawing disagree.
  return std::max(1, h - 3 - 1);
}

std::string ruleLabel(const db::RuleRecord& r) {
  // The label comes from the decoded rule, so it tells what will run. The stored name, which is
  // the user's English text, serves only when the JSON does not decode.
  if (auto rule = filter::Decode(r.JSON)) return outsideText(rule->Summary());
  if (!r.Name.empty()) return outsideText(r.Name);
  return "(invalid rule)";
}

std::vector<int64_t> filterRunMailboxIDs(const Model& m, const db::RuleRecord& rule) {
  std::vector<int64_t> ids;
  for (const auto& mb : m.sync->mailboxes) {
    // INBOX is compared without regard to ASCII case. An unscoped rule gets one such folder per
    // account that has it loaded, and an empty result means there is nothing to run on.
    if (EqualFoldASCII(mb.Name, "INBOX") && inScope(rule.AccountID, mb.AccountID)) ids.push_back(mb.ID);
  }
  return ids;
}

// ---- Generation ----

std::vector<std::string> allAccountFolderNames(const Model& m) {
  std::vector<std::string> out;
  for (const auto& mb : m.sync->mailboxes) {
    if (mb.Name.empty()) continue;
    // Accounts often share folder names, so they are compared in lower case and the first spelling
    // stays: "Reading" followed by "reading" gives just "Reading".
    bool seen = std::any_of(out.begin(), out.end(), [&](const std::string& n) {
      return ToLowerUnicode(n) == ToLowerUnicode(mb.Name);
    });
    if (!seen) out.push_back(mb.Name);
  }
  return out;
}

tui::Cmd generateFilterCmd(const Model& m, const std::string& english, int64_t accountID) {
  std::vector<std::string> names;
  if (accountID != 0) {
    for (const auto& mb : m.sync->mailboxes) {
      if (mb.AccountID == accountID) names.push_back(mb.Name);
    }
  } else {
    names = allAccountFolderNames(m);
  }
  // Captures copies of the settings, text and folder names, so the command never reads the model
  // while it waits for the provider. Each failure comes back in Err of the same message type.
  return [cfg = m.cfg.AI, english, names = std::move(names)]() -> tui::Msg {
    FilterGeneratedMsg out;
    out.English = english;
    auto client = ai::New(cfg);
    if (!client) {
      out.Err = client.error();
      return out;
    }
    auto ctx = Context::Background().WithTimeout(kGenerateDeadline);
    auto reply = (*client)->Complete(ctx, filter::Prompt(english, names));
    if (!reply) {
      out.Err = reply.error();
      return out;
    }
    // The reply is parsed against the same folder names the prompt was built with, so both steps
    // see one list even if the folders change meanwhile.
    auto rule = filter::Parse(*reply, names);
    if (!rule) {
      out.Err = rule.error();
      return out;
    }
    out.Rule = std::move(*rule);
    return out;
  };
}

std::string filterFolderCreationNotice(const Model& m) {
  const auto& fm = *m.filterManager;
  if (fm.draft.Action.Type != "move") return "";
  // Trimmed as in prepareFilterFoldersCmd, so the notice speaks of the name that will really be
  // looked up.
  std::string target = TrimSpace(fm.draft.Action.Target);
  if (target.empty()) return "";
  std::string want = ToLowerUnicode(target);
  for (const auto& a : m.sync->accounts) {
    if (!inScope(fm.draftAcct, a.ID)) continue;
    bool has = std::any_of(m.sync->mailboxes.begin(), m.sync->mailboxes.end(), [&](const db::Mailbox& mb) {
      // Uses the same test as resolveFolder, name or display name in lower case. If the two drift
      // apart, the notice no longer tells what saving will do.
      return mb.AccountID == a.ID && (ToLowerUnicode(mb.Name) == want || ToLowerUnicode(mb.DisplayName) == want);
    });
    if (has) continue;
    if (fm.draftAcct == 0) return "Saving will create folder " + target + " in all accounts.";
    return "Saving will create folder " + target + " in " + a.Name + ".";
  }
  return "";
}

// ---- Saving ----

tui::Cmd beginSaveDraftRule(Model& m, int intent) {
  auto& fm = *m.filterManager;
  if (fm.draft.Action.Type == "move") {
    // A move rule is stored only after its folders exist. The save continues in
    // onFilterFoldersPrepared once the command reports back; other actions need no folder and are
    // saved at once.
    fm.saving = true;
    fm.status = "creating destination folder…";
    return prepareFilterFoldersCmd(m, intent);
  }
  return finishSaveDraftRule(m, intent);
}

tui::Cmd prepareFilterFoldersCmd(Model& m, int intent) {
  struct target {
    db::Account account;
    config::AccountConfig acfg;
    bool configured = false;
  };
  const auto& fm = *m.filterManager;
  std::string name = TrimSpace(fm.draft.Action.Target);
  std::vector<target> targets;
  for (const auto& a : m.sync->accounts) {
    if (!inScope(fm.draftAcct, a.ID)) continue;
    auto acfg = accountConfigFor(m.cfg.Accounts, a);
    // A missing configuration is recorded instead of failing here, because it matters only if the
    // folder has to be created in that account.
    targets.push_back({a, acfg ? *acfg : config::AccountConfig{}, static_cast<bool>(acfg)});
  }
  return [intent, name, targets = std::move(targets), store = m.db, pool = m.sessions]() -> tui::Msg {
    FilterFoldersPreparedMsg out;
    out.Intent = intent;
    if (name.empty()) {
      out.Err = Error("move action requires a target folder");
      return out;
    }
    if (targets.empty()) {
      out.Err = Error("no accounts are available for this rule");
      return out;
    }
    if (!store) {
      out.Err = Error("database unavailable");
      return out;
    }
    for (const auto& t : targets) {
      // The store is asked first, so an account that already has the folder needs neither a
      // session nor a configuration.
      auto found = resolveFolder(*store, t.account.ID, name);
      if (!found) {
        out.Err = Error::Wrap("prepare folder for " + t.account.Name, found.error());
        return out;
      }
      if (*found) {
        out.Mailboxes.push_back(**found);
        continue;
      }
      if (!t.configured) {
        out.Err = Error("create folder for " + t.account.Name + ": account configuration not found");
        return out;
      }
      // Starts as a failure so that there is a result to judge even if the pool never calls the
      // lambda.
      Result<db::Mailbox> made = Fail("not created");
      if (!t.acfg.IMAPHost.empty()) {
        if (!pool) {
          made = Fail(Error(imap::kPoolClosed));
        } else {
          auto ctx = Context::Background().WithTimeout(kPrepareDeadline);
          // The lambda reports success to the pool even when the creation failed; that error stays
          // in made. A failed Do is therefore a session error, and it replaces whatever made
          // holds.
          auto st = pool->Do(ctx, t.acfg, [&](imap::Client& c) -> Status {
            made = resolveOrCreateFolder(ctx, *store, &c, t.account.ID, name);
            return {};
          });
          if (!st) made = Fail(st.error());
        }
      } else {
        // An account without an IMAP host gets a local folder only, through the null client.
        made = resolveOrCreateFolder(Context::Background(), *store, nullptr, t.account.ID, name);
      }
      if (!made) {
        out.Err = Error::Wrap("create folder for " + t.account.Name, made.error());
        // Stops at the first failing account. Folders found or made for earlier accounts stay in
        // the message, and the handler still adds them to the model.
        return out;
      }
      out.Mailboxes.push_back(*made);
    }
    return out;
  };
}

Result<int64_t> saveDraftRule(Model& m) {
  auto& fm = *m.filterManager;
  if (!m.db) {
    fm.status = "save failed: database unavailable";
    return Fail("database unavailable");
  }
  db::RuleRecord r;
  r.AccountID = fm.draftAcct;
  // After every rule there is, whatever gaps deleting left.
  int64_t next = 0;
  // Priorities 0, 1 and 4 give 5, and an empty list gives 0.
  for (const auto& existing : fm.rules) next = std::max(next, existing.Priority + 1);
  r.Priority = next;
  r.Enabled = true;
  r.Name = fm.draftEn;
  r.JSON = filter::Encode(fm.draft);
  auto id = m.db->UpsertRule(r);
  if (!id) {
    fm.status = "save failed: " + id.error().text();
    return Fail(id.error());
  }
  // The rule is already stored at this point, so a failed reload changes only the status and the
  // new ID is still returned.
  if (auto st = reloadFilterRules(m); !st) fm.status = "reload failed: " + st.error().text();
  return *id;
}

tui::Cmd finishSaveDraftRule(Model& m, int intent) {
  auto& fm = *m.filterManager;
  auto id = saveDraftRule(m);
  // saveDraftRule has set the status; the mode is left alone, so the draft stays in review for
  // another try.
  if (!id) return {};
  fm.mode = filterModeList;
  if (intent == filterSaveRunInbox) {
    for (const auto& r : fm.rules) {
      if (r.ID != *id) continue;
      auto ids = filterRunMailboxIDs(m, r);
      // With no inbox in scope the rule still counts as saved, and control falls through to the
      // plain "saved" status.
      if (ids.empty()) break;
      fm.status = "saved, running…";
      return applyRulesCmd(m, ids, false, *id);
    }
  }
  if (intent == filterSaveRunAll) {
    fm.status = "saved, running on all mail…";
    // Passes rule ID 0, so the whole set of enabled rules runs, not just the one saved now.
    return applyRulesCmd(m, allFolderIDs(m), false, 0);
  }
  // Leaves a reload failure from saveDraftRule readable instead of covering it with "saved".
  if (fm.status.empty() || !fm.status.starts_with("reload failed")) fm.status = "saved";
  return {};
}

namespace {

tui::Cmd onFilterGenerated(Model& m, const FilterGeneratedMsg& g) {
  auto& fm = *m.filterManager;
  // An answer that arrives when another overlay, or none, is shown is dropped, so it cannot change
  // the mode behind the user's back.
  if (m.overlay != Overlay::kFilters) return {};
  if (g.Err) {
    fm.mode = filterModeInput;
    fm.status = "generate failed: " + g.Err->text();
    // Submitting blurred the input, and Confirm ignores a blurred one, so the focus must return
    // before the user can retry.
    return fm.input.Focus();
  }
  fm.draft = g.Rule;
  fm.mode = filterModeReview;
  fm.status.clear();
  return {};
}

tui::Cmd onFilterFoldersPrepared(Model& m, const FilterFoldersPreparedMsg& p) {
  auto& fm = *m.filterManager;
  fm.saving = false;
  bool added = false;
  for (const auto& mb : p.Mailboxes) {
    // Folders the model already knows are skipped, so a prepared folder does not appear twice.
    if (m.mailboxByID(mb.ID)) continue;
    m.sync->mailboxes.push_back(mb);
    added = true;
  }
  // Runs before the error check because folders prepared ahead of a failure are real and belong in
  // the sidebar.
  if (!p.Mailboxes.empty() || added) m.rebuildSidebar();
  if (p.Err) {
    fm.status = "save failed: " + p.Err->text();
    return {};
  }
  return finishSaveDraftRule(m, p.Intent);
}

}  // namespace

void addFilterScreenRoutes(MsgRoutes& r) {
  r.on<FilterGeneratedMsg>(onFilterGenerated);
  r.on<FilterFoldersPreparedMsg>(onFilterFoldersPrepared);
}

std::string renderFilterManager(const Model& m, int width, int height, const ManagerChrome& chrome) {
  const auto& fm = *m.filterManager;
  std::vector<std::string> first, second;
  switch (fm.mode) {
    case filterModePickAccount: first = {"enter", "choose", "esc", "back"}; break;
    case filterModeInput: first = {"enter", "generate", "esc", "back"}; break;
    case filterModeReview:
      first = {"^s/enter", "save", "r", "run", "esc", "discard"};
      second = {"a", "run all", "e", "edit text"};
      break;
    default:
      first = {"n", "new", "space", "on/off", "t", "test", "esc", "close"};
      // Hints are drawn in lower case, and j/k move the cursor: the
      // reordering keys are named by their shift.
      second = {"r", "run", "a", "run all", "shift+j/k", "reorder", "d", "delete"};
  }
  // Three fixed lines, blank, status and first hints, plus one if there is a second row of hints.
  // At height 20 the list gets 16 lines and the account choice 17.
  int bodyH = std::max(1, height - 3 - (second.empty() ? 0 : 1));
  std::string body;
  switch (fm.mode) {
    case filterModePickAccount: body = filterAccountRows(m, width, chrome); break;
    case filterModeInput: body = wrapBodyBlock(inputText(m, chrome), width, chrome); break;
    case filterModeReview: body = wrapBodyBlock(reviewText(m), width, chrome); break;
    default: body = filterListRows(m, width, bodyH, chrome);
  }
  std::vector<std::string> lines;
  lines.push_back(blankPanelLine(width, chrome));
  // The body is forced to exactly bodyH lines, which keeps the status and hints at the bottom
  // whatever the mode draws.
  lines.push_back(padBlock(body, width, bodyH, chrome));
  std::string status = truncate(outsideText(fm.status), std::max(1, width - 4));
  lines.push_back(padStyled(onPanel(chrome).Render("  ") + onPanel(chrome).Foreground(chrome.muted).Render(status),
                            width, chrome.baseBg));
  lines.push_back(renderSoftHints(width, first, chrome));
  if (!second.empty()) lines.push_back(renderSoftHints(width, second, chrome));
  return Join(lines, "\n");
}

void addFilterOverlay(ClientWiring& wiring) {
  wiring.bodies.filterManager = [](const Model& m, int w, int h, const ManagerChrome& chrome) {
    return renderFilterManager(m, w, h, chrome);
  };
}

}  // namespace lp::ui
