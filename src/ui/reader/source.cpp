/*
 * Fetches the raw source of a message over IMAP and shows it in a scrollable overlay. openSource
 * resets the shared state in m.reader->source, draws a waiting notice and returns a command; the
 * command's answer comes back to handleSourceFetched, which stores the text or the error. The
 * viewport holds rows rendered in advance, so layoutSource has to run after the state changes for
 * the panel to show it. What is drawn passes through character filters, while copying takes the
 * stored bytes as they are.
 */
#include "ui/reader/source.h"

#include <chrono>

#include <fmt/format.h>
#include <utf8proc.h>

#include "base/context.h"
#include "base/utf8.h"
#include "imap/client.h"
#include "imap/session_pool.h"
#include "richmail/text.h"
#include "tui/style/text.h"
#include "ui/input/feature_calls.h"
#include "ui/list/destructive.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/panels/manager_chrome.h"
#include "ui/panels/soft_panel.h"
#include "ui/panels/text.h"
#include "ui/reader/attachments_save.h"
#include "ui/reader/browser_export.h"
#include "ui/reader/reader_state.h"
#include "ui/model/routes.h"

namespace lp::ui {

namespace {

// Bounds the work of a layout, which decodes, wraps and styles the shown text anew. Copying is not
// bound by it.
constexpr size_t kShownBytes = 1048576;

// A screen 80 columns wide gives 74, one of 120 gives the limit of 100, and a tiny one still gives
// 1.
int panelWidth(const Model& m) { return std::clamp(std::min(m.width - 6, 100), 1, 100); }
// The minimum of 5 leaves the viewport two rows once layoutSource has taken three for the rest of
// the panel.
int panelHeight(const Model& m) { return std::clamp(std::min(m.height - 4, 44), 5, 44); }

ManagerChrome chromeOf(const Model& m, int w) { return newManagerChrome(w, m.styles.PlainUI, m.styles.Theme); }

// One line of outside text: no controls, no format characters.
std::string oneLine(std::string_view s) {
  // Line breaks and tabs become blanks so that words stay apart; other controls vanish without a
  // trace.
  std::string out;
  for (size_t i = 0; i < s.size();) {
    auto [cp, n] = DecodeRune(s.substr(i));
    std::string_view piece = s.substr(i, n);
    i += n;
    // A length of one marks a byte that does not decode. The same rune reported with more bytes is
    // left to the checks below.
    if (cp == kInvalidRune && n == 1) {
      out += '?';
      continue;
    }
    if (cp == '\n' || cp == '\r' || cp == '\t') {
      out += ' ';
      continue;
    }
    // Covers ESC as well as DEL and the C1 range, where some terminals read a single character as
    // the start of a control sequence.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) continue;
    // Format characters include the bidirectional overrides, which could make text appear in
    // another order than it is stored.
    if (utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_CF) continue;
    out.append(piece);
  }
  return out;
}

std::string lineOn(std::string_view text, int width, const std::string& fg, const ManagerChrome& chrome) {
  return tui::Style()
      .Foreground(tui::Color(fg))
      .Background(tui::Color(chrome.baseBg))
      .Width(std::max(width, 1))
      .Render(tui::Truncate(text, std::max(width, 1)));
}

}  // namespace

// Works in two passes: the first repairs bytes and line ends over the whole text, the second
// cleans, expands and wraps line by line.
std::vector<std::string> sourceDisplayLines(std::string_view raw, int width) {
  const int w = std::max(width, 1);
  std::string text;
  text.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    auto [cp, n] = DecodeRune(raw.substr(i));
    if (cp == kInvalidRune && n == 1) {
      // A CR without LF is kept in this pass and dropped as a control in the next, so it does not
      // start a new line.
      text += '?';
    } else if (cp == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
      // CR LF becomes LF
    } else {
      text.append(raw.substr(i, n));
    }
    i += n;
  }
  // Takes off one final line feed only; further empty lines at the end of the message remain
  // visible.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::vector<std::string> out;
  for (const auto& line : richmail::splitLinesOwned(text)) {
    std::string clean;
    int col = 0;
    for (size_t i = 0; i < line.size();) {
      auto [cp, n] = DecodeRune(std::string_view(line).substr(i));
      std::string_view piece = std::string_view(line).substr(i, n);
      i += n;
      if (cp == '\t') {
        // At column 3 the tab adds 5 blanks and reaches 8; at column 8 it adds a full 8.
        const int pad = 8 - col % 8;
        clean.append(static_cast<size_t>(pad), ' ');
        col += pad;
        continue;
      }
      if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) continue;
      if (utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_CF) continue;
      clean.append(piece);
      ++col;
    }
    // Wrapping comes after cleaning, so dropped characters take up no room and tabs already count
    // as blanks.
    for (auto& piece : richmail::hardWrapLine(clean, w)) out.push_back(std::move(piece));
  }
  return out;
}

// The returned function holds copies of the config, mailbox name and UID and shares the pool,
// because it runs later and must not reach back into the model.
SourceFetch messageSourceFetcher(const Model& m, const db::Message& msg) {
  auto acct = mailboxAccountConfig(m, msg.MailboxID);
  const db::Mailbox* mb = m.mailboxByID(msg.MailboxID);
  std::string mailbox = mb ? mb->Name : "";
  return [pool = m.sessions, cfg = acct ? *acct : config::AccountConfig{}, mailbox, uid = msg.UID]() -> Result<std::string> {
    if (!pool) return std::unexpected(Error("couldn't fetch the message: no server session"));
    // Created inside the function, so the 60 seconds start when the fetch runs. The pool and the
    // fetch share this one limit.
    Context ctx = Context::Background().WithTimeout(std::chrono::seconds(60));
    std::string raw;
    Status st = pool->Do(ctx, cfg, [&](imap::Client& c) -> Status {
      auto got = c.FetchRaw(ctx, mailbox, uid);
      if (!got) return std::unexpected(got.error());
      raw = std::move(*got);
      return {};
    });
    if (!st) return std::unexpected(Error::Wrap("couldn't fetch the message", st.error()));
    return raw;
  };
}

tui::Cmd openSource(Model& m, const db::Message& msg) {
  const db::Mailbox* mb = m.mailboxByID(msg.MailboxID);
  // Without a mailbox the account becomes an error instead of being looked up, and the test below
  // stops before it reads the host.
  auto acct = mb ? mailboxAccountConfig(m, msg.MailboxID) : Result<config::AccountConfig>(std::unexpected(Error("")));
  if (!mb || !acct || TrimSpace(acct->IMAPHost).empty() || msg.UID == 0)
    return m.statusAndClear("This message can't be fetched from a server", true);
  // Clears the text, error and scroll position of an earlier opening; pending is set before the
  // layout so that the waiting notice is drawn.
  m.reader->source = SourceState{};
  m.reader->source.messageID = msg.ID;
  m.reader->source.subject = msg.Subject;
  m.reader->source.pending = true;
  m.overlay = Overlay::kSource;
  layoutSource(m);
  return [fetch = messageSourceFetcher(m, msg), id = msg.ID]() -> tui::Msg {
    SourceFetchedMsg out;
    out.MessageID = id;
    if (auto raw = fetch()) {
      out.Raw = std::move(*raw);
    } else {
      out.Err = raw.error();
    }
    return out;
  };
}

void handleSourceFetched(Model& m, const SourceFetchedMsg& r) {
  auto& s = m.reader->source;
  // Drops an answer that arrives after the overlay was closed or opened for another message, which
  // would otherwise appear under the wrong subject.
  if (m.overlay != Overlay::kSource || r.MessageID != s.messageID) return;
  s.pending = false;
  if (r.Err) {
    s.err = r.Err->text();
  } else {
    s.raw = r.Raw;
  }
  layoutSource(m);
}

void layoutSource(Model& m) {
  const int w = panelWidth(m), h = panelHeight(m);
  const ManagerChrome chrome = chromeOf(m, w);
  auto& s = m.reader->source;
  // Saved before the viewport is replaced and set again once the content is in, so a new layout
  // keeps the scroll position.
  const int offset = s.vp.YOffset();
  s.vp = tui::Viewport(w, h - 3);
  s.vp.style = tui::Style().Background(tui::Color(chrome.baseBg));
  s.vp.SetContent(sourceContent(m, w, chrome));
  s.vp.SetYOffset(offset);
}

std::string sourceContent(const Model& m, int width, const ManagerChrome& chrome) {
  const auto& s = m.reader->source;
  if (s.pending) return lineOn(" Fetching message source…", width, chrome.muted, chrome);
  if (!s.err.empty()) return lineOn(" " + oneLine(s.err), width, chrome.errorFg, chrome);
  std::string_view shown = s.raw;
  std::string notice;
  // For 3145728 bytes the notice reads 1024 KB of 3072 KB. A cut inside a multi-byte character is
  // harmless to the decoder, which shows the broken bytes as question marks.
  if (shown.size() > kShownBytes) {
    shown = shown.substr(0, kShownBytes);
    notice = lineOn(fmt::format("… showing the first {} KB of {} KB; c copies all of it", kShownBytes / 1024,
                                s.raw.size() / 1024),
                    width, chrome.muted, chrome);
  }
  std::vector<std::string> rows;
  // One column less than the panel, because each row gets a leading blank.
  for (const auto& line : sourceDisplayLines(shown, std::max(width - 1, 1)))
    rows.push_back(lineOn(" " + line, width, chrome.text, chrome));
  if (!notice.empty()) rows.push_back(notice);
  return richmail::joinLines(rows);
}

tui::Cmd handleSourceKey(Model& m, const tui::KeyMsg& k) {
  auto& s = m.reader->source;
  const std::string name = k.String();
  // Resetting the state releases the raw text and clears the message ID along with it.
  if (keyMatches(k, m.keys.Back) || keyMatches(k, m.keys.Quit) || keyMatches(k, m.keys.ViewSource)) {
    m.overlay = Overlay::kNone;
    s = SourceState{};
    return {};
  }
  if (name == "c" || name == "y" || keyMatches(k, m.keys.CopyText)) {
    // Empty while the fetch runs and after a failure, so the key then does nothing.
    if (s.raw.empty()) return {};
    return copyToClipboardCmd(s.raw);
  }
  if (name == "g" || name == "home") {
    s.vp.GotoTop();
    return {};
  }
  if (name == "G" || name == "end") {
    s.vp.GotoBottom();
    return {};
  }
  return s.vp.Update(k);
}

std::string renderSourceOverlay(const Model& m) {
  const int w = panelWidth(m);
  const ManagerChrome chrome = chromeOf(m, w);
  const auto& s = m.reader->source;
  std::vector<std::string> pairs{"j/k", "scroll", "home/end", "top/bottom"};
  if (!s.raw.empty()) {
    pairs.push_back("c");
    pairs.push_back("copy");
  }
  pairs.push_back("esc");
  pairs.push_back("close");
  std::string block = s.vp.View() + "\n" + renderSoftHints(w, pairs, chrome);
  // The last line has no line feed, hence the one added. Clamping to the block's own line count
  // leaves its height alone.
  const int lines = static_cast<int>(std::count(block.begin(), block.end(), '\n')) + 1;
  block = clampView(block, w, lines, chrome.baseBg);
  std::string title = "message source";
  if (std::string subject = oneLine(s.subject); !TrimSpace(subject).empty()) title += " · " + subject;
  return renderSoftPanelBox(block, w, "larkpost", title, chrome);
}

void addReaderRoutes(MsgRoutes& r) {
  r.on<SourceFetchedMsg>(handleSourceFetched);
  r.on<AttachmentsSavedMsg>(handleAttachmentsSaved);
  r.on<EmailBrowserOpenedMsg>(handleEmailBrowserOpened);
}

}  // namespace lp::ui
