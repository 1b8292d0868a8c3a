#include "ui/sync/list_loads.h"

#include <algorithm>

#include "base/utf8.h"
#include "db/db.h"
#include "tui/runtime/frame_memory.h"
#include "ui/list/list_record.h"
#include "ui/model/model.h"
#include "ui/sync/sync_state.h"
#include "ui/triage/tags.h"
#include "ui/triage/triage_state.h"

namespace lp::ui {

namespace {
Error storeMissing() { return Error("database unavailable"); }
}  // namespace

tui::Cmd loadMailboxMessagesCmd(std::shared_ptr<db::DB> store, int64_t mailboxID, bool unreadFirst,
                                uint64_t readVersion) {
  return [store = std::move(store), mailboxID, unreadFirst, readVersion]() -> tui::Msg {
    MessagesLoadedMsg out;
    out.MailboxID = mailboxID;
    out.ReadVersion = readVersion;
    if (!store) {
      out.Err = storeMissing();
      return out;
    }
    // List rows without their bodies; the reader reads the shown message whole.
    auto r = mailboxID == 0 ? store->ListUnifiedInboxSlimRows(unreadFirst)
                            : store->ListFolderSlimRows(mailboxID, unreadFirst);
    if (!r) {
      out.Err = Error::Wrap("load messages", r.error());
    } else {
      out.Messages = MessageList(std::move(*r));
      std::tie(out.Annotations, out.Overrides) = loadMessageClassification(store, out.Messages);
    }
    return out;
  };
}

namespace {

// A search's answer: the first `first` matches (with the count of all), or
// every match when first < 0. Nothing is read once `generation` has moved
// past `asked`: typing ahead makes every search before the last one stale.
tui::Cmd searchCmd(std::shared_ptr<db::DB> store, std::string query, uint64_t readVersion, uint64_t mailTagVersion,
                   bool unreadFirst, int64_t first, std::shared_ptr<const std::atomic<uint64_t>> generation,
                   uint64_t asked) {
  // Each search replaces the last one's results: what they held goes back
  // once the typing stops.
  tui::Cmd release = releaseStoreMapLater(store);
  tui::Cmd search = [store = std::move(store), query = std::move(query), readVersion, mailTagVersion, unreadFirst,
                     first, generation = std::move(generation), asked]() -> tui::Msg {
    if (generation && generation->load(std::memory_order_acquire) != asked) return {};
    MessagesLoadedMsg out;
    out.Search = true;
    out.Query = query;
    out.ReadVersion = readVersion;
    out.MailTagVersion = mailTagVersion;
    out.SearchGeneration = asked;
    if (!store) {
      out.Err = storeMissing();
      return out;
    }
    // Slim rows, as a folder's list holds them: a search of a word most
    // messages hold answers with most of the store.
    auto r = store->SearchAllMessageRows(query, unreadFirst, first);
    if (!r) {
      out.Err = Error::Wrap("search", r.error());
    } else {
      out.SearchFirst = first >= 0 && r->Total > static_cast<int64_t>(r->Rows.Rows.size());
      out.Messages = MessageList(std::move(r->Rows));
      std::tie(out.Annotations, out.Overrides) = loadMessageClassification(store, out.Messages);
    }
    return out;
  };
  return tui::Batch(std::move(search), tui::ReleaseFreeMemoryLater(), std::move(release));
}

}  // namespace

tui::Cmd releaseStoreMapLater(std::shared_ptr<db::DB> store) {
  if (!store) return {};
  // One timer for all: each call moves it on.
  static const tui::TimerID id = tui::NewTimerID();
  return tui::Tick(
      std::chrono::seconds(3),
      [store = std::move(store)](std::chrono::system_clock::time_point) -> tui::Msg {
        // Off the loop: it waits for a write the store may be in.
        return tui::BatchMsg{{[store]() -> tui::Msg {
          store->ReleaseMappedPages();
          return {};
        }}};
      },
      id);
}

tui::Cmd releaseStoreMapWhenSyncsAreOver(const Model& m) {
  return m.sync->syncing.empty() ? releaseStoreMapLater(m.db) : tui::Cmd{};
}

tui::Cmd searchAllMessagesCmd(std::shared_ptr<db::DB> store, std::string query, uint64_t readVersion,
                              uint64_t mailTagVersion, bool unreadFirst) {
  return searchCmd(std::move(store), std::move(query), readVersion, mailTagVersion, unreadFirst, -1, nullptr, 0);
}

tui::Cmd modelSearchCmd(const Model& m) {
  return searchAllMessagesCmd(m.db, TrimSpace(m.list->searchQuery), m.list->readVersion,
                              m.triage->mailTags.searchVersion, m.cfg.Display.UnreadFirst);
}

tui::Cmd modelSearchFirstCmd(const Model& m) {
  const auto& gen = m.list->searchGeneration;
  return searchCmd(m.db, TrimSpace(m.list->searchQuery), m.list->readVersion, m.triage->mailTags.searchVersion,
                   m.cfg.Display.UnreadFirst, kSearchFirstRows, gen, gen->load(std::memory_order_relaxed));
}

tui::Cmd searchRestCmd(const Model& m, const MessagesLoadedMsg& first) {
  return searchCmd(m.db, first.Query, first.ReadVersion, first.MailTagVersion, m.cfg.Display.UnreadFirst, -1,
                   m.list->searchGeneration, first.SearchGeneration);
}

tui::Cmd loadNeedsYouCountCmd(std::shared_ptr<db::DB> store) {
  if (!store) return {};
  return [store = std::move(store)]() -> tui::Msg {
    NeedsYouCountMsg out;
    auto ids = store->NeedsYouMessageIDs();
    if (!ids) {
      out.Err = ids.error();
      return out;
    }
    out.MessageIDs.insert(ids->begin(), ids->end());
    out.Count = static_cast<int>(out.MessageIDs.size());
    auto dismissed = store->DismissedFromNeedsYou();
    if (!dismissed) {
      out.Err = dismissed.error();
    } else {
      out.Dismissed.insert(dismissed->begin(), dismissed->end());
    }
    return out;
  };
}

tui::Cmd loadAddressBookCmd(std::shared_ptr<db::DB> store) {
  if (!store) return {};
  return [store = std::move(store)]() -> tui::Msg {
    AddressBookLoadedMsg out;
    auto r = store->AutocompleteAddresses();  // the contacts, then the addresses seen in cached mail
    if (!r) {
      out.Err = r.error();
    } else {
      out.Addresses = std::move(*r);
    }
    return out;
  };
}

}  // namespace lp::ui
