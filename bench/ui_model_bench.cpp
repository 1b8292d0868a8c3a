// The main screen's frame and one key press: View at 200x60 with 10,000
// messages in the list and a long message in the reader, and Update of a
// cursor move. A frame must take well under 5 ms.
#include <benchmark/benchmark.h>

#include <string>

#include "tui/runtime/frame_memory.h"
#include "tui/runtime/key.h"
#include "ui/list/list_record.h"
#include "ui/model/handlers.h"
#include "ui/model/model.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/sync_state.h"

namespace {

// Frames are measured with the allocator settings the client runs with.
const bool frameMemoryKept = (tui::KeepFrameMemory(), true);

lp::ui::Model bigModel() {
  lp::config::Config cfg;
  cfg.Accounts.emplace_back();
  cfg.Accounts[0].ID = "a";
  cfg.Accounts[0].Name = "Home";
  lp::ui::Model m = lp::ui::NewModel(nullptr, "bench", false, cfg);
  m.Update(tui::WindowSizeMsg{200, 60});
  m.sync->initialLoading = false;
  m.sync->accounts = {lp::db::Account{1, "a", "Home", 0, ""}};
  for (int i = 0; i < 8; ++i) {
    lp::db::Mailbox mb;
    mb.ID = 10 + i;
    mb.AccountID = 1;
    mb.Name = i == 0 ? "INBOX" : "Folder " + std::to_string(i);
    mb.UnreadCount = i * 3;
    m.sync->mailboxes.push_back(mb);
  }
  m.rebuildSidebar();
  m.restoreSidebarSelection({lp::ui::SidebarRowKind::kFolder, 10});
  std::string body;
  for (int i = 0; i < 2000; ++i) body += "Line " + std::to_string(i) + " of a long message body with some words in it.\n";
  for (int i = 0; i < 10000; ++i) {
    lp::db::Message msg;
    msg.ID = i + 1;
    msg.MailboxID = 10;
    msg.Subject = "Subject number " + std::to_string(i) + " — café &amp; more";
    msg.From = "Sender " + std::to_string(i % 97) + " <s" + std::to_string(i) + "@example.test>";
    msg.Date = lp::db::NowSeconds() - std::chrono::minutes(i);
    msg.Read = i % 3 != 0;
    if (i == 0) msg.BodyText = body;
    m.list->messages.push_back(std::move(msg));
  }
  lp::ui::applyFilter(m);
  m.focused = lp::ui::paneMessages;
  m.setViewportForCurrentRow();
  return m;
}

void BM_MainScreenView(benchmark::State& state) {
  lp::ui::Model m = bigModel();
  for (auto _ : state) {
    m.readerPanes->valid = false;  // a full frame, no pane taken from the cache
    benchmark::DoNotOptimize(m.View());
  }
}
BENCHMARK(BM_MainScreenView)->Unit(benchmark::kMillisecond);

void BM_KeyPressUpdate(benchmark::State& state) {
  lp::ui::Model m = bigModel();
  tui::KeyMsg down = tui::KeyFromName("j"), up = tui::KeyFromName("k");
  bool flip = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.Update(flip ? up : down));
    flip = !flip;
  }
}
BENCHMARK(BM_KeyPressUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
