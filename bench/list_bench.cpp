// The message list over one folder of 100,000 cached messages, about a
// third unread, one in fifty starred, and replies that join earlier mail into
// conversations:
//   store read       the folder's list query (run off the loop), as whole
//                    records in one block, as whole records in small blocks
//                    and as slim rows (what the list loads);
//   tags             the plugin annotations and classification overrides
//                    read with the list (part of the store read's command);
//   load             that query and its result through Update: filter, sort
//                    and conversations, cursor kept (goal 100 ms);
//   grouping         the conversations rebuilt from the filtered list (goal
//                    100 ms);
//   unread only      the unread-only filter switched on over the list;
//   cursor move      Update of a cursor key and the frame drawn at 200x60
//                    (goal 5 ms), and the list pane drawn alone.
// The store is built once and cached in the temporary directory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "store_fixture.h"
#include "tui/runtime/frame_memory.h"
#include "tui/runtime/key.h"
#include "ui/list/list_model.h"
#include "ui/list/list_record.h"
#include "ui/model/messages.h"
#include "ui/model/model.h"
#include "ui/sidebar/sidebar_state.h"
#include "ui/sync/list_loads.h"
#include "ui/sync/sync_state.h"
#include "ui/triage/tags.h"

namespace {

using namespace lp;

// Frames are measured with the allocator settings the client runs with.
const bool frameMemoryKept = (tui::KeepFrameMemory(), true);

constexpr int kMessages = 100000;

// Each message either starts a conversation or answers one of the 2,000
// before it (In-Reply-To and References); one in fifty is starred.
bench::StoreShape listShape() {
  bench::StoreShape shape;
  shape.Folders = 1;
  shape.Messages = kMessages;
  shape.MinBody = 1024;
  shape.MaxBody = 8 * 1024;
  shape.Name = "list";
  auto ids = std::make_shared<std::vector<std::string>>();
  auto refs = std::make_shared<std::vector<std::string>>();
  auto rng = std::make_shared<std::mt19937_64>(19);
  shape.Adjust = [ids, refs, rng](db::Message& m, int serial) {
    const int i = serial - 1;
    ids->push_back(m.MessageID);
    refs->emplace_back();
    if (i > 0 && (*rng)() % 5 < 2) {
      int parent = i - 1 - static_cast<int>((*rng)() % static_cast<uint64_t>(std::min(i, 2000)));
      m.InReplyTo = (*ids)[parent];
      std::string r = (*refs)[parent].empty() ? (*ids)[parent] : (*refs)[parent] + " " + (*ids)[parent];
      (*refs)[i] = r.size() > 900 ? (*ids)[parent] : r;
      m.References = (*refs)[i];
    }
    if (serial % 50 == 0) {
      m.Starred = true;
      m.Flags.push_back("\\Flagged");
    }
  };
  return shape;
}

std::shared_ptr<db::DB> listStore() {
  static std::shared_ptr<db::DB> store = [] {
    auto r = db::OpenPath(bench::MailStore(listShape()));
    if (!r) std::abort();
    return *r;
  }();
  return store;
}

int64_t folderID() {
  static int64_t id = bench::FolderID(*listStore(), "INBOX");
  return id;
}

// A client at 200x60 with threading on and the folder selected, its list
// not loaded yet.
ui::Model emptyModel() {
  config::Config cfg;
  cfg.Accounts.emplace_back();
  cfg.Accounts[0].Name = "Bench";
  cfg.Display.ThreadedConversations = true;
  ui::Model m = ui::NewModel(listStore(), "bench", false, cfg);
  m.Update(tui::WindowSizeMsg{200, 60});
  m.sync->initialLoading = false;
  m.sync->accounts = *listStore()->ListAccounts();
  m.sync->mailboxes = *listStore()->ListMailboxes(m.sync->accounts.front().ID);
  m.rebuildSidebar();
  m.restoreSidebarSelection({ui::SidebarRowKind::kFolder, folderID()});
  m.focused = ui::paneMessages;
  return m;
}

tui::Msg loadFolder(const ui::Model& m) {
  return ui::loadMailboxMessagesCmd(listStore(), folderID(), false, m.list->readVersion)();
}

// A client with the folder loaded.
ui::Model loadedModel() {
  ui::Model m = emptyModel();
  m.Update(loadFolder(m));
  if (m.list->filteredMessages.size() != kMessages) std::abort();
  return m;
}

void BM_ListStoreRead(benchmark::State& state) {
  auto store = listStore();  // built before the timing
  const int64_t folder = folderID();
  for (auto _ : state) benchmark::DoNotOptimize(store->ListFolderRows(folder, false));
}
BENCHMARK(BM_ListStoreRead)->Unit(benchmark::kMillisecond);

void BM_ListSlimStoreRead(benchmark::State& state) {
  auto store = listStore();
  const int64_t folder = folderID();
  for (auto _ : state) benchmark::DoNotOptimize(store->ListFolderSlimRows(folder, false));
}
BENCHMARK(BM_ListSlimStoreRead)->Unit(benchmark::kMillisecond);

void BM_ListTags(benchmark::State& state) {
  auto store = listStore();
  ui::MessageList rows(*store->ListFolderRows(folderID(), false));
  for (auto _ : state) benchmark::DoNotOptimize(ui::loadMessageClassification(store, rows));
}
BENCHMARK(BM_ListTags)->Unit(benchmark::kMillisecond);

void BM_ListLoad(benchmark::State& state) {
  ui::Model m = emptyModel();
  for (auto _ : state) {
    m.Update(loadFolder(m));
  }
  state.counters["messages"] = static_cast<double>(m.list->filteredMessages.size());
  state.counters["conversations"] = static_cast<double>(m.list->messageThreads.size());
}
BENCHMARK(BM_ListLoad)->Unit(benchmark::kMillisecond);

void BM_ConversationGrouping(benchmark::State& state) {
  ui::Model m = loadedModel();
  for (auto _ : state) ui::rebuildMessageThreads(m);
  state.counters["conversations"] = static_cast<double>(m.list->messageThreads.size());
}
BENCHMARK(BM_ConversationGrouping)->Unit(benchmark::kMillisecond);

void BM_UnreadOnlyFilter(benchmark::State& state) {
  ui::Model m = loadedModel();
  for (auto _ : state) {
    state.PauseTiming();
    m.list->showUnreadOnly = false;
    ui::applyFilter(m);
    state.ResumeTiming();
    m.list->showUnreadOnly = true;
    ui::applyFilter(m);
  }
  state.counters["unread"] = static_cast<double>(m.list->filteredMessages.size());
}
BENCHMARK(BM_UnreadOnlyFilter)->Unit(benchmark::kMillisecond);

// Down and up in turn, a few hundred rows into the list, so that every
// frame shows another message.
void cursorMoves(benchmark::State& state, bool wholeFrame) {
  ui::Model m = loadedModel();
  tui::KeyMsg down = tui::KeyFromName("j"), up = tui::KeyFromName("k");
  for (int i = 0; i < 300; ++i) m.Update(down);
  bool flip = false;
  for (auto _ : state) {
    m.Update(flip ? up : down);
    if (wholeFrame) {
      benchmark::DoNotOptimize(m.View());
    } else {
      benchmark::DoNotOptimize(m.renderMessagesPane());
    }
    flip = !flip;
  }
}

void BM_CursorMoveFrame(benchmark::State& state) { cursorMoves(state, true); }
BENCHMARK(BM_CursorMoveFrame)->Unit(benchmark::kMillisecond);

void BM_CursorMoveListPane(benchmark::State& state) { cursorMoves(state, false); }
BENCHMARK(BM_CursorMoveListPane)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
