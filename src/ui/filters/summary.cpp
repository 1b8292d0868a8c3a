/*
 * Shows, fetches and exports the summary of one message. openSummary puts a copy of the message
 * into the AI state, opens the overlay and, when no summary is stored, returns a command that
 * calls the summarizer and answers with AISummaryFetchedMsg. Exporting is a command too: it works
 * on its own copies of the save path and message, and its SummarySavedMsg becomes a status line
 * through the route registered here. The header built from subject, sender and date opens each
 * exported file and is also how a later export recognises its own file.
 */
#include "ui/filters/summary.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "base/fs.h"
#include "base/xdg.h"
#include "ui/filters/ai_state.h"
#include "ui/input/feature_calls.h"
#include "ui/model/display_text.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/sync/sync_state.h"
#include "ui/model/routes.h"

namespace lp::ui {

namespace {
constexpr auto kSummaryDeadline = std::chrono::seconds(30);

std::string dateLine(db::Time t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y", &tm);
  return buf;
}

// saveSummaryMD compares files against this exact text, so a change to its wording or date format
// makes earlier exports unrecognised and sends the next one to a numbered name.
std::string headerOf(const db::Message& msg) {
  return "# " + msg.Subject + "\n\n**From:** " + msg.From + "\n**Date:** " + dateLine(msg.Date) + "\n\n---\n\n";
}

// Writes text into path, which must not exist yet: false when it does.
Result<bool> createExclusive(const std::string& path, const std::string& text) {
  // O_EXCL makes the existence check and the creation one step, so a file that appears in between
  // is reported as EEXIST and not overwritten.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) return false;
  if (fd < 0) return Fail(ErrnoText(errno));
  size_t done = 0;
  // write may accept fewer bytes than asked, so the loop goes on from `done`, and a call
  // interrupted by a signal is repeated.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The text is built before close, which may change errno.
      Error e("write " + path + ": " + ErrnoText(errno));
      ::close(fd);
      return Fail(e);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return Fail("close " + path + ": " + ErrnoText(errno));
  return true;
}
}  // namespace

std::string summaryMarkdown(const db::Message& msg, const std::string& summary) {
  return headerOf(msg) + summary + "\n";
}

SummarySavedMsg saveSummaryMD(const std::string& savePath, const db::Message& msg, const std::string& summary) {
  SummarySavedMsg out;
  std::string dir = savePath.empty() ? "~" : savePath;
  if (dir == "~") dir = HomeDir();
  else if (dir.starts_with("~/")) dir = JoinPath(HomeDir(), dir.substr(2));
  if (auto st = EnsureDir(dir, 0755); !st) {
    out.Err = st.error();
    return out;
  }
  std::string base = summaryFilename(msg.Subject);  // "name.md"
  // Dropping the three characters of ".md" lets the number go before the extension: "Hi.md" gives
  // "Hi (2).md".
  std::string stem = base.substr(0, base.size() - 3);
  std::string text = summaryMarkdown(msg, summary);
  for (int n = 1; n < 1000; ++n) {
    std::string path = JoinPath(dir, n == 1 ? base : stem + " (" + std::to_string(n) + ").md");
    auto made = createExclusive(path, text);
    if (!made) {
      out.Err = Error::Wrap(path, made.error());
      return out;
    }
    if (*made) {
      out.Path = path;
      return out;
    }
    // This message's own earlier export is replaced; another message's
    // file is left alone.
    auto existing = ReadFile(path);
    // Only the header is compared, so an export with a newer summary text still replaces the old
    // one. A file that cannot be read counts as foreign, and the next number is tried.
    if (existing && existing->starts_with(headerOf(msg))) {
      if (auto w = WriteFileAtomic(path, text, 0644); !w) {
        out.Err = w.error();
        return out;
      }
      out.Path = path;
      return out;
    }
  }
  out.Err = Error("too many summaries named " + base);
  return out;
}

tui::Cmd aiSummarizeCmd(std::shared_ptr<Summarizer> s, db::Message msg) {
  return [s = std::move(s), msg = std::move(msg)]() -> tui::Msg {
    AISummaryFetchedMsg out;
    out.MessageID = msg.ID;
    // The context is made inside the command, so the 30 seconds start when it runs, not when it is
    // created.
    auto ctx = Context::Background().WithTimeout(kSummaryDeadline);
    auto text = s->Summarize(ctx, msg.Subject, msg.BodyText);
    if (text) {
      out.Summary = *text;
    } else {
      out.Err = text.error();
    }
    return out;
  };
}

tui::Cmd openSummary(Model& m, const db::Message& msg) {
  if (!msg.Summary.empty() || m.ai->summarizer) {
    m.ai->summaryMessage = msg;
    m.ai->summaryErr.clear();
    m.ai->summaryGenerating = msg.Summary.empty();
    m.overlay = Overlay::kSummary;
  }
  if (!msg.Summary.empty()) return {};
  if (!m.ai->summarizer) return m.statusAndClear("AI not configured — press S to open settings", false);
  tui::Cmd spin;
  // A spinner that is already turning keeps its own ticks; starting it again would add a second
  // chain.
  if (!m.sync->spinnerRunning) {
    m.sync->spinnerRunning = true;
    spin = m.sync->spinner.Tick();
  }
  return tui::Batch(aiSummarizeCmd(m.ai->summarizer, msg), std::move(spin));
}

tui::Cmd saveSummaryMDCmd(Model& m) {
  return [path = m.cfg.AI.SavePath, msg = m.ai->summaryMessage]() -> tui::Msg {
    return saveSummaryMD(path, msg, msg.Summary);
  };
}

void addSummaryRoutes(MsgRoutes& r) {
  r.on<SummarySavedMsg>([](Model& m, const SummarySavedMsg& s) {
    return s.Err ? m.statusAndClear("save failed: " + s.Err->text(), true) : m.statusAndClear("saved → " + s.Path, false);
  });
}

}  // namespace lp::ui
