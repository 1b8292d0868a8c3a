// The account list: cards, moving the selection, opening the form, the
// configured order, the default sender, and the delete question.
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/strings.h"
#include "richmail/text.h"
#include "tui/style/text.h"
#include "ui/accounts/account_manager.h"
#include "ui/accounts/account_text.h"
#include "ui/model/display_text.h"
#include "ui/model/keymap.h"
#include "ui/model/messages.h"
#include "ui/panels/form_render.h"
#include "ui/panels/manager_chrome.h"
#include "ui/panels/soft_panel.h"
#include "ui/panels/text.h"
#include "ui/sync/accounts.h"
#include "ui/theme/styles.h"

namespace lp::ui {

using namespace accounts_text;

namespace {

const char* kNoSettings = "no settings for this account — re-enter its server details";

tui::Style fg(std::string_view bg, std::string_view color) {
  return tui::Style().Background(std::string(bg)).Foreground(std::string(color));
}

// Text with `margin` blanks at both sides and one blank line above and
// below, wrapped to the width.
std::string marginBlock(std::string_view text, int width, std::string_view color, const ManagerChrome& c) {
  int inner = std::max(1, width - 4);
  tui::Style st = fg(c.baseBg, color);
  std::vector<std::string> lines{st.Render(std::string(std::max(width, 0), ' '))};
  for (const auto& l : richmail::splitLinesOwned(tui::Wrap(std::string(text), inner)))
    lines.push_back(st.Render("  " + padRight(l, inner) + "  "));
  lines.push_back(st.Render(std::string(std::max(width, 0), ' ')));
  return joinLines(lines);
}

}  // namespace

// ---- Keys of the list ----

AccountManager::UpdateResult AccountManager::updateList(const tui::Msg& msg, const KeyMap& keys) const {
  const auto* k = msg.as<tui::KeyMsg>();
  if (!k) return {*this, {}, false};
  if (keyMatches(*k, keys.Cancel) || keyMatches(*k, keys.Back)) return {*this, {}, true};
  AccountManager am = *this;
  int n = static_cast<int>(am.accounts.size());
  if (keyMatches(*k, keys.Up)) {
    if (am.cursor > 0) --am.cursor;
    return {std::move(am), {}, false};
  }
  if (keyMatches(*k, keys.Down)) {
    if (am.cursor < n - 1) ++am.cursor;
    return {std::move(am), {}, false};
  }
  if (keyMatches(*k, keys.MoveAccountUp)) return moveSelected(-1);
  if (keyMatches(*k, keys.MoveAccountDown)) return moveSelected(1);
  if (keyMatches(*k, keys.Space)) return setSelectedDefault();
  if (keyMatches(*k, keys.Add)) {
    am.mode = amModeAdd;
    am.editAccountID = 0;
    am.resetForm();
    am.editConfigID = config::newAccountID();
    am.focusField(amFieldLogin);
    return {std::move(am), {}, false};
  }
  if (keyMatches(*k, keys.Edit)) {
    const db::Account* sel = am.selectedAccount();
    if (!sel) return {std::move(am), {}, false};
    db::Account a = *sel;
    am.mode = amModeEdit;
    am.editAccountID = a.ID;
    am.resetForm();
    am.focusField(amFieldLogin);
    if (auto cfg = am.configForAccount(a)) {
      am.populateFormFrom(*cfg);
    } else {
      am.editConfigID = config::newAccountID();
      am.nameInput.SetValue(a.Name);
    }
    if (am.editConfigID.empty()) am.editConfigID = config::newAccountID();
    am.colorIdx = colorIndexForHex(a.Color);
    return {std::move(am), {}, false};
  }
  if (keyMatches(*k, keys.Delete)) {
    if (am.selectedAccount()) am.mode = amModeConfirmDelete;
    return {std::move(am), {}, false};
  }
  return {std::move(am), {}, false};
}

std::vector<std::string> AccountManager::orderedConfigIDs() const {
  std::vector<std::string> ids;
  for (const auto& c : configs) ids.push_back(c.ID);
  return ids;
}

AccountManager::UpdateResult AccountManager::moveSelected(int step) const {
  AccountManager am = *this;
  int n = static_cast<int>(am.accounts.size());
  int c = am.cursor, d = c + step;
  if (c < 0 || c >= n || d < 0 || d >= n) return {std::move(am), {}, false};
  auto moved = am.configForAccount(am.accounts[c]);
  auto neighbour = am.configForAccount(am.accounts[d]);
  if (!moved || !neighbour) {
    am.statusMsg = kNoSettings;
    return {std::move(am), {}, false};
  }
  std::vector<config::AccountConfig> copy = am.configs;
  int mi = -1, ni = -1;
  for (int i = 0; i < static_cast<int>(copy.size()); ++i) {
    if (copy[i].ID == moved->ID) mi = i;
  }
  for (int i = 0; i < static_cast<int>(copy.size()); ++i) {
    if (copy[i].ID == neighbour->ID && copy[i].ID != moved->ID) ni = i;
  }
  if (mi < 0 || ni < 0) return {std::move(am), {}, false};
  std::swap(copy[mi], copy[ni]);
  am.configs = std::move(copy);
  am.accounts = sortAccountsByConfigOrder(std::move(am.accounts), am.configs);
  am.cursor = d;
  am.statusMsg.clear();
  AccountOrderChangedMsg out{am.orderedConfigIDs(), moved->ID};
  return {std::move(am), [out] { return tui::Msg(out); }, false};
}

AccountManager::UpdateResult AccountManager::setSelectedDefault() const {
  AccountManager am = *this;
  const db::Account* sel = am.selectedAccount();
  if (!sel) return {std::move(am), {}, false};
  auto cfg = am.configForAccount(*sel);
  if (!cfg) {
    am.statusMsg = kNoSettings;
    return {std::move(am), {}, false};
  }
  if (cfg->ID == am.defaultConfigID) return {std::move(am), {}, false};
  am.defaultConfigID = cfg->ID;
  std::string name = sel->Name.empty() ? cfg->Name : sel->Name;
  am.statusMsg = "default sender: " + name;
  AccountDefaultChangedMsg out{cfg->ID, name};
  return {std::move(am), [out] { return tui::Msg(out); }, false};
}

tui::Cmd deleteAccountCmd(int64_t accountID, std::string configID, std::string name) {
  return [accountID, configID = std::move(configID), name = std::move(name)] {
    AccountDeletedMsg out;
    out.AccountID = accountID;
    out.ConfigID = configID;
    out.AccountName = name;
    return tui::Msg(out);
  };
}

AccountManager::UpdateResult AccountManager::updateConfirmDelete(const tui::Msg& msg, const KeyMap& keys) const {
  const auto* k = msg.as<tui::KeyMsg>();
  // While a deletion runs every key waits: a second confirmation would
  // race the first one's roll-back.
  if (!k || busy) return {*this, {}, false};
  AccountManager am = *this;
  if (keyMatches(*k, keys.Yes) || keyMatches(*k, keys.Confirm)) {
    const db::Account* sel = am.selectedAccount();
    if (!sel) {
      am.mode = amModeList;
      return {std::move(am), {}, false};
    }
    am.busy = true;
    am.busyMsg = "DELETING...";
    tui::Cmd cmd = deleteAccountCmd(sel->ID, sel->ConfigID, sel->Name);
    return {std::move(am), std::move(cmd), false};
  }
  if (keyMatches(*k, keys.No) || keyMatches(*k, keys.Cancel)) am.mode = amModeList;
  return {std::move(am), {}, false};
}

// ---- Drawing ----

std::string compactServer(std::string_view host, int64_t port, bool tls, std::string_view label) {
  if (host.empty()) return "not configured";
  std::string out(host);
  if (port > 0) out += fmt::format(":{}", port);
  if (tls) out += fmt::format("  {} on", label);
  return out;
}

namespace {

std::string renderAccountCard(int width, const db::Account& a, bool selected, int mailboxCount,
                              const config::AccountConfig& cfg, bool isDefault, const ManagerChrome& c) {
  std::string bg = selected ? c.surfaceBg : c.baseBg;
  std::string secondary = selected ? c.text : c.muted;
  std::string lead = fg(bg, c.text).Render("  ") + softRail(selected, bg, c);
  int inner = width - 4;

  std::string name = a.Name.empty() ? fmt::format("Account {}", a.ID) : a.Name;
  std::string namePart = fg(bg, c.text).Bold(true).Render(name);
  if (isDefault) namePart += fg(bg, c.accent).Bold(true).Render(c.plainUI ? " * [default]" : " ★ [default]");
  if (!a.Color.empty()) namePart += fg(bg, c.text).Render(" ") + fg(bg, a.Color).Render(c.plainUI ? "*" : "●");
  std::string login = cfg.User.empty() ? "not configured" : cfg.User;
  int gap = inner - tui::Width(namePart) - tui::Width(login) - 2;
  std::string line1 = lead + namePart;
  if (gap > 0) line1 += fg(bg, c.text).Render(std::string(gap, ' ')) + fg(bg, secondary).Render(login);

  std::string server = compactServer(cfg.IMAPHost, cfg.IMAPPort, cfg.IMAPTLS, "TLS");
  std::string smtp = compactServer(cfg.SMTPHost, cfg.SMTPPort, cfg.SMTPTLS, "STARTTLS");
  if (smtp != "not configured") server += (c.plainUI ? " | " : " · ") + smtp;
  std::string line2 = lead + fg(bg, c.muted).Render(truncate(server, std::max(width - 6, 1)));

  std::string count = mailboxCount == 1 ? "1 mailbox" : fmt::format("{} mailboxes", mailboxCount);
  std::string line3 = lead + fg(bg, c.successFg).Render(count);

  std::string card = padStyled(line1, width, bg) + "\n" + padStyled(line2, width, bg) + "\n" + padStyled(line3, width, bg);
  return clampView(card, width, 3, bg);
}

}  // namespace

std::string AccountManager::viewList(int width, int height, const ManagerChrome& c, const Styles&) const {
  std::map<int64_t, int> counts;
  for (const auto& mb : mailboxes) ++counts[mb.AccountID];
  std::string spacer = fg(c.baseBg, c.text).Render(std::string(std::max(width, 0), ' '));
  std::vector<std::string> parts{spacer};
  int selectedLine = 0;
  for (size_t i = 0; i < accounts.size(); ++i) {
    const auto& a = accounts[i];
    bool sel = static_cast<int>(i) == cursor;
    if (sel) selectedLine = viewLineCount(parts);
    auto cfg = configForAccount(a).value_or(config::AccountConfig{});
    bool isDefault = !cfg.ID.empty() && cfg.ID == defaultConfigID;
    parts.push_back(renderAccountCard(width, a, sel, counts[a.ID], cfg, isDefault, c));
    parts.push_back(spacer);
  }
  if (accounts.empty()) parts.push_back(marginBlock("No accounts. Press a to add one.", width, c.muted, c));
  std::vector<std::string> lines = richmail::splitLinesOwned(joinLines(parts));
  int total = static_cast<int>(lines.size());
  int room = std::max(height - 2, 1);
  int start = 0;
  if (total > room) {
    start = std::clamp(selectedLine + 1, 0, total - 1) - room / 2;
    start = std::clamp(start, 0, total - room);
  }
  std::vector<std::string> shown(lines.begin() + start, lines.begin() + std::min(total, start + room));
  std::vector<std::string> out{clampView(joinLines(shown), width, static_cast<int>(shown.size()), c.baseBg)};
  if (std::string band = renderStatusBar(width, c); !band.empty()) out.push_back(std::move(band));
  std::vector<std::string> hints = accounts.empty() ? std::vector<std::string>{"a", "add", "esc", "close"}
                                                    : std::vector<std::string>{"a", "add", "e", "edit", "d", "delete",
                                                                               "shift+j/k", "move", "space", "default",
                                                                               "esc", "close"};
  out.push_back(renderSoftHints(width, hints, c));
  return joinLines(out);
}

std::string AccountManager::viewConfirmDelete(int width, const ManagerChrome& c) const {
  const db::Account* sel = selectedAccount();
  std::string name = sel ? sel->Name : "this account";
  std::string text = fmt::format("Delete {}? All mailboxes and messages will be removed.", Quote(name));
  return marginBlock(text, width, c.text, c) + "\n" + renderSoftHints(width, {"y", "delete", "esc", "cancel"}, c);
}

}  // namespace lp::ui
