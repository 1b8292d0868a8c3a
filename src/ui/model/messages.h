// The messages background work answers the client's loop with.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "db/annotations.h"
#include "db/needs_you.h"
#include "db/types.h"
#include "ui/list/message_list.h"
#include "ui/theme/theme_msgs.h"
#include "update/update.h"

namespace lp::ui {

using OptError = std::optional<Error>;

struct AccountsLoadedMsg {
  uint64_t ReadVersion = 0;
  // AccountsGate::generation when the load was built.
  uint64_t AccountsGeneration = 0;
  std::vector<db::Account> Accounts;
  std::vector<db::Mailbox> Mailboxes;
  OptError Err;
  // Asked for by a folder sync's result, which reloads the lists it
  // changed itself: only the accounts, folders and counts are taken.
  bool AfterSync = false;
};

struct MessagesLoadedMsg {
  std::vector<int64_t> ReadReloadIDs;
  uint64_t ReadVersion = 0;
  uint64_t MailTagVersion = 0;
  int64_t MailboxID = 0;
  // Shared records: the message is copied for a tagged reload and handed to
  // the list without copying 100,000 records.
  MessageList Messages;
  bool Search = false;
  // A new search's first rows: more matches follow (searchRestCmd).
  bool SearchFirst = false;
  uint64_t SearchGeneration = 0;  // of the list when the search was asked for
  std::string Query;
  OptError Err;
  std::map<int64_t, std::vector<db::PluginAnnotation>> Annotations;
  std::map<int64_t, std::map<std::string, db::ClassificationOverride>> Overrides;
  bool NeedsYou = false, Waiting = false, Snoozed = false;
};

using FolderServerMark = db::FolderServerMark;

struct MailboxSyncedMsg {
  bool More = false;
  OptError Warning;
  int64_t MailboxID = 0;
  int NewCount = 0;
  std::vector<db::Message> NewMessages;
  OptError Err;
  bool Manual = false, Passive = false, Cold = false;
  db::Time SyncedAt{};
  std::chrono::milliseconds Total{0};
  uint64_t AppliedState = 0;  // mark of the server state the page applied, for the chain's next page
  // A page of the history fill, and how many of the messages the cache
  // lacked it took besides the new mail.
  bool Fill = false;
  int FillTook = 0;
  // Server messages the cache still lacks after this page, and the
  // server's message count; -1 when the server state could not be read.
  int64_t Uncached = -1;
  int64_t ServerMessages = -1;
  bool Changed = false;       // the page stored or removed messages
  // A cold page taken before the folder's server state was read: the
  // chain's next page reads it (vanished messages, flags, the server's
  // counts) and ends the chain.
  bool StateDue = false;
  // The server reported the folder's mark of its last complete sync: the
  // page changed nothing.
  bool Unchanged = false;
  // The mark the page recorded in the store for the next sync to compare
  // with (or the one it found unchanged); zero when the page did not leave
  // the cache whole and as the server has it, or a local write came meanwhile.
  FolderServerMark ServerMark;
  // The UIDs the cache knows after the page (ascending), for the next page
  // of its chain.
  std::shared_ptr<const std::vector<uint32_t>> Known;
};

struct AutoSyncMsg {
  int64_t AccountID = 0;
};

// A wait of the account's history fill after a failure has ended.
struct FillRetryMsg {
  int64_t AccountID = 0;
};

struct FolderSettledMsg {
  uint64_t Seq = 0;
  int64_t MailboxID = 0;
};

struct MailboxesRefreshedMsg {
  int64_t AccountID = 0;
  std::vector<db::Mailbox> Mailboxes;
  std::vector<db::Mailbox> Updated;
  std::vector<int64_t> Removed;
  OptError Err;
};

// The rows a page of older messages added to the store, read as the list
// reads them, to be joined to the loaded list without reading it again.
struct OlderPageRows {
  MessageList Rows;
  std::map<int64_t, std::vector<db::PluginAnnotation>> Annotations;
  std::map<int64_t, std::map<std::string, db::ClassificationOverride>> Overrides;
  // The store's member count of each conversation of the rows, and the
  // conversation of every message those conversations hold.
  std::unordered_map<int64_t, int64_t> Members;
  std::unordered_map<int64_t, int64_t> ConversationOf;
};

struct OlderMessagesLoadedMsg {
  int64_t MailboxID = 0;
  int Count = 0;
  bool Exhausted = false;
  OptError Err;
  // Absent when the page's rows could not be read: the list is read again.
  std::optional<OlderPageRows> Page;
};

struct AddressBookLoadedMsg {
  std::vector<std::string> Addresses;
  OptError Err;
};

struct MessageStarredUpdatedMsg {
  int64_t MessageID = 0;
  int64_t MailboxID = 0;
  bool Starred = false;
  OptError Err;
};

struct ReadAnimationTickMsg {
  uint64_t Generation = 0;
};

struct FolderCreatedMsg {
  int64_t AccountID = 0;
  int64_t MailboxID = 0;
  std::string Name, Delimiter;
  OptError Err;
};

struct AttachmentsSavedMsg {
  std::string Path;
  int Count = 0;
  OptError Err;
};

struct EmailBrowserOpenedMsg {
  OptError err;
  int64_t msgID = 0;
  int blocked = 0;  // remote images a second export loads
  int refused = 0;  // images no export loads
  bool images = false;
};

// ---- Compose, clipboard, triage, accounts, AI, updates, theme ----

struct ClipboardCopiedMsg {
  OptError Err;
};

struct BrowserOpenedMsg {
  std::string URL;
  OptError Err;
};

struct NeedsYouCountMsg {
  int Count = 0;
  std::set<int64_t> MessageIDs;
  std::set<int64_t> Dismissed;
  OptError Err;
};

// A Needs You dismissal (Dismissed) or restore written.
struct NeedsYouDismissMsg {
  std::vector<int64_t> MessageIDs;
  bool Dismissed = false;
  OptError Err;
};

struct AccountSavedMsg {
  db::Account Account;
  std::vector<db::Mailbox> Mailboxes;
  config::AccountConfig AccountCfg;
  int64_t EditID = 0;
  std::string Color;
  std::vector<db::Mailbox> MailboxInfo;  // the server's folders: Name, Delimiter, Flags
  OptError Err;
};

struct AccountDatabaseSavedMsg {
  db::Account Account;
  std::vector<db::Mailbox> Mailboxes;
  config::AccountConfig AccountCfg;
  config::Config PreviousCfg, NextCfg;
  bool WasNew = false;
  OptError Err;
};

struct AccountDeletedMsg {
  int64_t AccountID = 0;
  std::string ConfigID;
  std::string AccountName;
  OptError Err;
};

struct AccountDatabaseDeletedMsg {
  int64_t AccountID = 0;
  std::string ConfigID;
  std::string AccountName;
  config::Config PreviousCfg, NextCfg;
  OptError Err;
};

struct AccountOrderChangedMsg {
  std::vector<std::string> OrderedIDs;
  std::string FocusConfigID;
};

struct AccountDefaultChangedMsg {
  std::string ConfigID;
  std::string Name;
};

struct UpdateCheckedMsg {
  update::CheckResult Result;
  bool Manual = false;
  OptError Err;
};

struct AISummaryFetchedMsg {
  int64_t MessageID = 0;
  std::string Summary;
  OptError Err;
};

struct SupportNudgeMsg {};

// The update progress counter's next step.
struct UpdateProgressTickMsg {};


}  // namespace lp::ui
