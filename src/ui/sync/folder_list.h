// Operations on whole folders: the account's folder list copied from the
// server (new, changed and vanished folders), older mail fetched below
// the oldest cached message, and a manual sync of every folder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/types.h"
#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"

namespace lp::db {
class DB;
}

namespace lp::ui {

struct Model;
struct MailboxesRefreshedMsg;
struct OlderMessagesLoadedMsg;
struct OlderPageRows;

// How many older messages one load asks for.
inline constexpr int kOlderPage = 100;
// Past this many folders, sync all asks first.
inline constexpr size_t kSyncAllWithoutAsking = 10;

// The stored folders the server no longer lists; an empty server list
// removes nothing, and an inbox is never removed.
std::vector<int64_t> prunableMailboxIDs(const std::vector<db::Mailbox>& stored,
                                        const std::set<std::string>& serverNames);
// Same delimiter and the same flags, letter case aside (the display name
// is not compared).
bool sameMailboxMetadata(const db::Mailbox& stored, const db::Mailbox& fresh);

// A folder mail can be in: not a level of the server's tree that cannot be
// opened (\Noselect, \NonExistent). Those are stored all the same, so that
// their subfolders keep their parent.
bool selectableMailbox(const db::Mailbox& mb);

// Folders of another user's or of a shared namespace carry one of these
// attributes of the client's own (db/types.h), set by the folder
// refresh from the server's NAMESPACE answer: the accounts pane gives them
// sections of their own, and they are never the account's inbox or the
// place its own folders are made in.
using db::kOtherUsersFolder;
using db::kSharedFolder;
enum class NamespaceKind { kPersonal, kOtherUsers, kShared };
NamespaceKind folderNamespace(const db::Mailbox& mb);
// The attribute for a listed folder under those prefixes (the prefix's own
// root included), or empty for a personal one.
std::string namespaceAttribute(const std::string& name, const std::string& delimiter,
                               const std::vector<std::string>& otherUsers, const std::vector<std::string>& shared);

// Reads the account's folder list from the server (30 s limit) and brings
// the store in step; none for an account that is not loaded.
tui::Cmd refreshMailboxesCmd(const Model& m, int64_t accountID);
tui::Cmd handleMailboxesRefreshed(Model& m, const MailboxesRefreshedMsg& msg);

// The next page of mail older than the folder's oldest cached message;
// none while the folder syncs or once the server had nothing older.
tui::Cmd loadOlderMessagesCmd(Model& m, int64_t mailboxID);
tui::Cmd handleOlderMessagesLoaded(Model& m, const OlderMessagesLoadedMsg& msg);
// The rows a page of older messages stored (UIDs in [uidFrom, uidBefore)),
// as the result carries them to the list; none when they cannot be read.
std::optional<OlderPageRows> readOlderPageRows(const std::shared_ptr<db::DB>& store, int64_t mailboxID,
                                               uint32_t uidFrom, uint32_t uidBefore);
// The older-messages load of every inbox, for the Unified Inbox's list.
tui::Cmd loadOlderUnifiedCmd(Model& m);

// A manual sync of every loaded folder that can be opened, asked first past
// ten of them.
tui::Cmd requestSyncAll(Model& m);
tui::Cmd syncAllCmd(Model& m);
std::string syncAllConfirmText(const Model& m);
tui::Cmd handleSyncAllConfirmKey(Model& m, const tui::KeyMsg& k);

}  // namespace lp::ui
