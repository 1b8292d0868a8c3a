// Mail tags in the client: the cache of every account's tag definitions,
// the chips of a message's IMAP keywords and their merge with the
// classification chips, the tag overlay (33) where tags are renamed and
// coloured per account, and one keyword set or cleared on the server with
// the checks that keep the change off the wrong message.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "db/types.h"
#include "tui/runtime/key.h"
#include "tui/runtime/msg.h"
#include "ui/list/message_list.h"
#include "ui/plugins/sanitize.h"
#include "ui/triage/tags.h"
#include "ui/triage/triage_msgs.h"

namespace lp::imap {
class SessionPool;
}

namespace lp::ui {

struct Model;

void reloadMailTags(Model& m);
std::vector<AnnotationTag> mailTagsForMessage(const Model& m, const ListMessage& msg);
// The classification chips without a category whose keyword the message
// carries, then its mail-tag chips.
std::vector<AnnotationTag> mergeMessageTags(const Model& m, std::vector<AnnotationTag> tags, const ListMessage& msg);
// Points the tag editor state at one message (its record and account).
void prepareMessageMailTags(Model& m, int64_t messageID);
// Opens overlay 33 as the tag manager.
void openMailTagSettings(Model& m);
tui::Cmd handleMailTagKey(Model& m, const tui::KeyMsg& k);
std::string renderMailTagsOverlay(const Model& m);
// Stores a colour chosen in the colour picker for a tag of the shown account.
Status saveMailTagColor(Model& m, const std::string& keyword, const std::string& color);

// A server tag change captured on the loop; run() does it off the loop.
struct MailTagChange {
  uint64_t operation = 0;
  std::string keyword;
  bool add = false;
  db::Message record;
  std::shared_ptr<db::DB> store;
  std::shared_ptr<imap::SessionPool> sessions;
  Result<config::AccountConfig> account = config::AccountConfig{};
  std::string mailboxName;
  MailTagChangedMsg run() const;
};
MailTagChange prepareMailTagChange(const Model& m, const std::string& keyword, bool add, uint64_t operation,
                                   const db::Message& record);
tui::Cmd changeMailTagCmd(const Model& m, const std::string& keyword, bool add, uint64_t operation,
                          const db::Message& record);
tui::Cmd handleMailTagChanged(Model& m, const MailTagChangedMsg& msg);
// Reloads what the list shows after a tag change (the search in search mode).
tui::Cmd visibleTagMessagesCmd(const Model& m);
// Brings the tag target and an open classification overlay up to date with
// a freshly loaded list.
void refreshMailTagTarget(Model& m, const MessageList& loaded);
// A list load being installed: its annotations and overrides replace the
// caches, the tag definitions reload and the tag target follows the list.
void installLoadedTags(Model& m, std::map<int64_t, std::vector<db::PluginAnnotation>> annotations,
                       std::map<int64_t, std::map<std::string, db::ClassificationOverride>> overrides,
                       const MessageList& loaded);

}  // namespace lp::ui
