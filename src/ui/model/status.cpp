// The status bar: status texts and their log, pills and the undo gauge,
// the update and outbox pieces, the location and sync pieces.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/utf8.h"
#include "config/keychain.h"
#include "larkkit/color.h"
#include "tui/style/text.h"
#include "ui/compose/compose_model.h"
#include "ui/compose/send_state.h"
#include "ui/list/list_record.h"
#include "ui/model/display_text.h"
#include "ui/model/list_state.h"
#include "ui/model/model.h"
#include "ui/panels/text.h"
#include "ui/reader/reader_state.h"
#include "ui/settings/update_state.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/sync_state.h"

namespace lp::ui {

namespace {
constexpr size_t kLogLimit = 100;
constexpr auto kStatusClearDelay = std::chrono::seconds(4);
constexpr auto kPillFadeStep = std::chrono::milliseconds(40);
constexpr auto kPillFadeLength = std::chrono::milliseconds(400);
constexpr auto kUndoWindow = std::chrono::seconds(6);

// Private-use code points that need a font with these glyphs, so the PlainUI paths draw brackets
// instead.
const char* kPillLeft = "\uE0B6";
const char* kPillRight = "\uE0B4";

std::string oneLine(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  std::replace(s.begin(), s.end(), '\r', ' ');
  return s;
}
}  // namespace

// ---- Status texts ----

void Model::setStatus(std::string text, bool isErr) {
  if (reader->readerMouse.view) reader->readerMouse.view->valid = false;
  // Redaction runs before the text is stored, so the bar and the log both get the redacted form.
  text = config::RedactSecrets(text, cfg);
  statusMsg = text;
  statusErr = isErr;
  statusPill = !isErr;
  // Lets a clear tick be matched to its text: clearStatusCmd copies the number into its message,
  // and a later status has a higher one.
  ++statusGeneration;
  // Ends a running fade: fadedPill gives the plain colours and the next pillFadeTick schedules
  // nothing. startPillFade therefore has to come after setStatus, or its start time is lost.
  pillFadeStart = TimePoint{};
  addToLog(std::move(text), isErr);
}

void Model::addToLog(std::string text, bool isErr) {
  logBuffer.push_back({Clock::now(), config::RedactSecrets(text, cfg), isErr});
  // Drops the oldest entries from the front: with 101 entries one goes and the newest 100 stay.
  if (logBuffer.size() > kLogLimit) logBuffer.erase(logBuffer.begin(), logBuffer.end() - kLogLimit);
}

// Goes through setStatus first, so the text is redacted, numbered and logged like any other. With
// a maximized compose overlay the stored text then moves to the compose record and the bar's own
// copy is emptied, so that it is not shown twice.
void Model::setComposeStatus(std::string text, bool isErr) {
  setStatus(std::move(text), isErr);
  if (overlay == Overlay::kCompose && compose->maximized) {
    compose->statusMsg = statusMsg;
    compose->isErr = isErr;
    compose->routedStatus = statusMsg;
    statusMsg.clear();
    statusErr = false;
  }
}

tui::Cmd Model::clearStatusCmd() const {
  // Captured by value, so the tick holds a number and not the model. Call this after setStatus;
  // before it, the message would carry the previous text's number.
  uint64_t gen = statusGeneration;
  return tui::Tick(std::chrono::duration_cast<std::chrono::milliseconds>(kStatusClearDelay),
                   [gen](TimePoint) { return tui::Msg(StatusClearMsg{gen}); });
}

tui::Cmd Model::statusAndClear(std::string text, bool isErr) {
  setStatus(std::move(text), isErr);
  return clearStatusCmd();
}

// ---- Pill fade ----

tui::Cmd Model::startPillFade(const std::string& fill, const std::string& text) {
  if (styles.PlainUI) return {};
  pillFadeFrom = {fill, text};
  pillFadeStart = Clock::now();
  // A new fade takes a new number, which makes ticks left over from the previous fade stop in
  // pillFadeTick instead of running beside it.
  uint64_t gen = ++pillFadeGeneration;
  return tui::Tick(kPillFadeStep, [gen](TimePoint) { return tui::Msg(PillFadeTickMsg{gen}); });
}

tui::Cmd Model::pillFadeTick(uint64_t generation) {
  if (generation != pillFadeGeneration || pillFadeStart == TimePoint{}) return {};
  // The tick changes no colour itself; fadedPill works from the clock. It only decides whether
  // another 40 ms step follows, which ends after about ten.
  if (Clock::now() - pillFadeStart >= kPillFadeLength) {
    pillFadeStart = TimePoint{};
    return {};
  }
  return tui::Tick(kPillFadeStep, [generation](TimePoint) { return tui::Msg(PillFadeTickMsg{generation}); });
}

std::pair<std::string, std::string> Model::fadedPill(const std::string& fill, const std::string& text,
                                                     TimePoint now) const {
  if (pillFadeStart == TimePoint{}) return {fill, text};
  // The share of the fade that has passed: 100 ms of 400 gives 0.25. From 1 on the target colours
  // are returned unmixed, and a start later than now counts as 0.
  double f = std::chrono::duration<double>(now - pillFadeStart) / std::chrono::duration<double>(kPillFadeLength);
  if (f >= 1) return {fill, text};
  f = std::max(f, 0.0);
  return {larkkit::MixColors(pillFadeFrom.fill, fill, f), larkkit::MixColors(pillFadeFrom.text, text, f)};
}

// ---- Pills ----

std::string Model::pillTextWith(const std::string& text, const std::string& fill, const std::string& textColor) const {
  tui::Style base = styles.StatusBar.UnsetPadding();
  if (styles.PlainUI) return base.Render("[" + text + "]");
  auto [f, t] = fadedPill(fill, textColor, Clock::now());
  // The caps take the pill's fill as their foreground, so they join the body, whose background is
  // the same faded colour.
  tui::Style end = base.Foreground(tui::Color(f));
  tui::Style body = tui::Style().Bold(true).Foreground(tui::Color(t)).Background(tui::Color(f));
  return end.Render(kPillLeft) + body.Render(text) + end.Render(kPillRight);
}

std::string Model::gaugePillText(const std::string& text, std::chrono::milliseconds left) const {
  if (text.empty()) return "";
  // Keeps the share below within 0 to 1; an overdue deadline counts as no time left, and a longer
  // one as the full 6 seconds.
  left = std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(kUndoWindow));
  tui::Style base = styles.StatusBar.UnsetPadding();
  if (styles.PlainUI) {
    // Rounds up, so 1 ms still shows 1s and 0s appears only when the time is over: 2001 ms gives
    // 3.
    auto secs = (left.count() + 999) / 1000;
    return base.Render(fmt::format("[{} {}s]", text, secs));
  }
  // Split by code point, since cutting at a byte offset could break a UTF-8 sequence between the
  // two colours.
  std::vector<std::string> chars;
  for (size_t i = 0; i < text.size();) {
    auto [cp, n] = DecodeRune(std::string_view(text).substr(i));
    (void)cp;
    chars.push_back(text.substr(i, n));
    i += n;
  }
  size_t total = chars.size();
  double frac = static_cast<double>(left.count()) / std::chrono::milliseconds(kUndoWindow).count();
  // How many characters are still in the working colours: with 3000 ms left and 12 characters, 0.5
  // * 12 = 6, so the first six are amber and the rest swapped.
  size_t k = static_cast<size_t>(std::lround(frac * static_cast<double>(total)));
  std::string amber, dark;
  for (size_t i = 0; i < total; ++i) (i < k ? amber : dark) += chars[i];
  tui::Style a = tui::Style().Bold(true).Foreground(tui::Color(kPillWorkingText)).Background(tui::Color(kPillWorkingFill));
  tui::Style d = tui::Style().Bold(true).Foreground(tui::Color(kPillWorkingFill)).Background(tui::Color(kPillWorkingText));
  std::string out = base.Foreground(tui::Color(k >= 1 ? kPillWorkingFill : kPillWorkingText)).Render(kPillLeft);
  if (!amber.empty()) out += a.Render(amber);
  if (!dark.empty()) out += d.Render(dark);
  // The right cap belongs to the last character, so it turns with the first one lost, whereas the
  // left cap holds its colour until k is 0.
  out += base.Foreground(tui::Color(k == total ? kPillWorkingFill : kPillWorkingText)).Render(kPillRight);
  return out;
}

// ---- Pieces ----

std::string Model::outboxTroublePart() const {
  int failed = 0, uncertain = 0, retrying = 0, copies = 0;
  int64_t latest = 0;
  for (const auto& it : outbox->outboxItems) {
    // A sent message with a non-empty SentCopy counts as a pending copy and skips the time below.
    // A sent one without it, or a queued one never attempted, falls to the last branch and is not
    // counted.
    if (it.State == db::kOutboxSent && !it.SentCopy.empty()) {
      ++copies;
      continue;
    }
    if (it.State == db::kOutboxFailed) {
      ++failed;
    } else if (it.State == db::kOutboxUncertain) {
      ++uncertain;
    } else if (it.Attempts > 0 && it.State == "queued") {
      ++retrying;
    } else {
      continue;
    }
    latest = std::max(latest, it.UpdatedAt);
  }
  const std::string key = keys.Outbox.Help().Key;
  auto errPart = [&](std::string text) {
    if (latest > 0) {
      std::string when = formatTime(*this, Clock::from_time_t(latest));
      if (!when.empty()) text += " (" + when + ")";
    }
    text += "  " + key;
    return statusBarInlineText(text, styles.StatusError);
  };
  auto counted = [](int n, const std::string& what) {
    return n == 1 ? "1 " + what : fmt::format("{} {}s", n, what);
  };
  // The most serious kind wins and hides those after it, except that failed and uncertain are
  // added: 2 and 1 give 3 sends need attention.
  if (failed > 0 && uncertain > 0) return errPart(fmt::format("{} sends need attention in Outbox", failed + uncertain));
  if (failed > 0) return errPart(counted(failed, "failed send") + " in Outbox");
  if (uncertain > 0) return errPart(counted(uncertain, "unconfirmed send") + " in Outbox");
  if (retrying > 0) return statusBarInlineText(fmt::format("retrying {} in Outbox  {}", retrying, key), styles.StatusBar);
  if (copies > 0) {
    const std::string what = copies == 1 ? "1 Sent copy" : fmt::format("{} Sent copies", copies);
    return statusBarInlineText(fmt::format("{} pending in Outbox  {}", what, key), styles.StatusBar);
  }
  return "";
}

std::string Model::statusUpdateInfoPart() const {
  if (selfUpdate->updateState == UpdatePhase::kChecking) {
    return styles.StatusSpinner.Render(sync->spinner.View() + " checking Lark updates...");
  }
  if (selfUpdate->updateState == UpdatePhase::kInstalled && !selfUpdate->updateInstall.Version.empty()) {
    return statusBarInlineText("restart to use Lark " + selfUpdate->updateInstall.Version, styles.StatusBar);
  }
  return "";
}

std::string Model::statusUpdateActionPart() const {
  if (selfUpdate->updateState == UpdatePhase::kAvailable && !selfUpdate->updateInfo.Version.empty() && !selfUpdate->updateDismissed) {
    return styles.StatusNotice.Render("App update available  U update  i ignore");
  }
  return "";
}

bool Model::statusMsgCoversUpdateState() const {
  std::string s = ToLowerUnicode(statusMsg);
  switch (selfUpdate->updateState) {
    case UpdatePhase::kChecking: return s.find("checking update") != std::string::npos;
    case UpdatePhase::kAvailable: return s.find("app update") != std::string::npos;
    case UpdatePhase::kInstalled: return s.find("restart") != std::string::npos || s.find("lark updated to") != std::string::npos;
    default: return false;
  }
}

std::string Model::padRightWithStatusBarBG(const std::string& text, int w) const {
  if (w <= 0) return "";
  int tw = tui::Width(text);
  if (tw >= w) return text;
  return text + statusBarSpaceFill(w - tw);
}

std::string Model::statusBarSpaceFill(int n) const {
  // A negative count cast to size_t would ask for a huge string.
  if (n <= 0) return "";
  return styles.StatusBarJoiner.Render(std::string(static_cast<size_t>(n), ' '));
}

std::string Model::statusLine(std::string left, std::string right) const {
  left = oneLine(std::move(left));
  right = oneLine(std::move(right));
  // The right piece is served first and the left gets what remains. At width 80 the room is 76; a
  // right piece of 20 leaves 56, less a gap of 2, so the left is cut or padded to 54.
  int room = std::max(width - 4, 0);
  if (right.empty()) return truncate(left, room);
  right = truncate(right, room);
  int rw = tui::Width(right);
  if (rw >= room) return right;
  int rest = room - rw;
  if (!left.empty()) {
    rest -= 2;
    if (rest <= 0) return right;
    return padRightWithStatusBarBG(truncate(left, rest), rest) + statusBarSpaceFill(2) + right;
  }
  return statusBarSpaceFill(rest) + right;
}

// ---- The bar ----

namespace {

// The location pieces for the selected accounts-pane row.
std::vector<std::string> locationPieces(const Model& m) {
  std::vector<std::string> out;
  if (!m.cfg.Display.ShowPaneHeaders || m.sync->mailboxes.empty()) return out;
  const SidebarRow* row = m.selectedSidebarRow();
  if (!row) return out;
  auto inl = [&](const std::string& t) { return m.statusBarInlineText(t, m.styles.StatusBar); };
  auto unread = [&](int64_t n) {
    if (n > 0) out.push_back(inl(fmt::format("{} unread", n)));
  };
  switch (row->kind) {
    case SidebarRowKind::kSnoozed: out.push_back(inl("Snoozed")); break;
    case SidebarRowKind::kWaiting: out.push_back(inl("Waiting on Them")); break;
    case SidebarRowKind::kNeedsYou: out.push_back(inl("Needs You")); break;
    case SidebarRowKind::kUnified: {
      out.push_back(inl("Unified Inbox"));
      unread(unifiedUnreadCount(m));
      break;
    }
    case SidebarRowKind::kAccount: {
      std::string name = "Account";
      for (const auto& a : m.sync->accounts) {
        if (a.ID == row->accountID) name = a.Name;
      }
      out.push_back(inl(name));
      int64_t sum = 0;
      for (const auto& mb : m.sync->mailboxes) {
        if (mb.AccountID != row->accountID) continue;
        int64_t n = adjustedUnreadCount(m, mb);
        // A folder whose adjusted count is not positive adds nothing, so it cannot lower the sum
        // of the others.
        if (n > 0) sum += n;
      }
      unread(sum);
      break;
    }
    case SidebarRowKind::kFolder: {
      const db::Mailbox* mb = m.mailboxByID(row->mailboxID);
      if (!mb) break;
      out.push_back(inl(folderDisplayName(*mb)));
      unread(adjustedUnreadCount(m, *mb));
      if (mb->LastSynced > db::Time{}) {
        out.push_back(inl("synced " + formatTime(m, mb->LastSynced)));
      }
      break;
    }
    default: break;
  }
  return out;
}

std::string linksPiece(const Model& m) {
  if (!m.cfg.Display.ActionableLinks || m.reader->contentLinks.empty()) return "";
  size_t n = m.reader->contentLinks.size();
  // A negative index means no link is selected and shows the count; index 0 of 3 shows link 1/3.
  std::string t = m.reader->contentLinkIdx < 0
                      ? (n == 1 ? std::string("1 link") : fmt::format("{} links", n))
                      : fmt::format("link {}/{}", m.reader->contentLinkIdx + 1, n);
  return m.statusBarInlineText(t, m.styles.StatusBar);
}

}  // namespace

std::string Model::renderStatusBar() const {
  std::string info = statusUpdateInfoPart();
  std::string action = statusUpdateActionPart();
  std::string links = linksPiece(*this);
  std::string hints = statusBarContextHintStrip();
  std::vector<std::string> left;
  tui::Style bar = styles.StatusBar;
  std::string undo = destructiveUndoPrompt(*this);
  std::string working = destructiveWorkingPrompt(*this);
  // One state owns the front of the bar: undo, then running work, then a status text, then the
  // ordinary pieces. Outbox trouble and location therefore appear only in the last case.
  if (!undo.empty()) {
    TimePoint deadline{};
    // The last action not yet committing sets the gauge. If there is none, the deadline stays at
    // the epoch and the gauge is drawn empty.
    for (const auto& a : list->pendingDestructiveActions) {
      if (!a.Committing) deadline = a.Deadline;
    }
    auto leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    left = {gaugePillText(undo, leftMs), info, links, hints};
  } else if (!working.empty()) {
    left = {pillTextWith(working, kPillWorkingFill, kPillWorkingText), info, links, hints};
  } else if (!statusMsg.empty()) {
    // An error colours the whole bar, and in PlainUI its text is written without a pill.
    if (statusErr) bar = styles.StatusError;
    std::string piece;
    if (statusErr && !styles.PlainUI) {
      piece = pillTextWith(statusMsg, kPillErrorFill, kPillErrorText);
    } else if (!statusErr && statusPill) {
      piece = pillTextWith(statusMsg, kPillSuccessFill, kPillSuccessText);
    } else {
      piece = statusBarInlineText(statusMsg, bar);
    }
    left = {piece, statusMsgCoversUpdateState() ? std::string() : info, links, hints};
  } else {
    left = {outboxTroublePart(), info, links};
    for (auto& p : locationPieces(*this)) left.push_back(std::move(p));
    if (!sync->syncVisible.empty()) {
      left.push_back(styles.StatusSpinner.Render(sync->spinner.View() + " syncing..."));
    } else if (!sync->fillStatus.empty()) {
      left.push_back(styles.StatusSpinner.Render(sync->spinner.View() + " " + sync->fillStatus));
    }
    left.push_back(hints);
  }
  // The action is the right piece, so on a narrow bar it outlasts the rest. The clamp keeps a
  // negative width from reaching the style.
  return bar.Width(std::max(width, 0)).Render(statusLine(statusBarJoin(left), action));
}

}  // namespace lp::ui
