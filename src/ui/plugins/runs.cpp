// Single-message runs: the facts a plugin sees of a message, the run
// command with its before/after reading of the stored annotations, and the
// lookup of a result's message.
#include <chrono>

#include "base/timefmt.h"
#include "db/db.h"
#include "plugin/metadata.h"
#include "ui/input/keys.h"
#include "ui/list/list_record.h"
#include "ui/model/model.h"
#include "ui/model/plugin_msgs.h"
#include "ui/plugins/annotation_store.h"
#include "ui/plugins/plugin_screens.h"
#include "ui/plugins/plugins.h"
#include "ui/sync/sync_state.h"

namespace lp::ui {

namespace {

// The pointer aims into m.sync->mailboxes, so it holds only until that list changes. Null means
// the mailbox is not among the loaded ones.
const db::Mailbox* loadedMailbox(const Model& m, int64_t id) {
  for (const auto& mb : m.sync->mailboxes) {
    if (mb.ID == id) return &mb;
  }
  return nullptr;
}

const db::Account* loadedAccount(const Model& m, int64_t id) {
  for (const auto& a : m.sync->accounts) {
    if (a.ID == id) return &a;
  }
  return nullptr;
}

}  // namespace

plugin::MessageMetadata pluginMessageMetadata(const Model& m, const db::Message& msg) {
  plugin::MessageMetadata meta;
  meta.ID = msg.ID;
  meta.MessageID = msg.MessageID;
  meta.From = msg.From;
  meta.To = msg.To;
  meta.CC = msg.CC;
  meta.ReplyTo = msg.ReplyTo;
  meta.Subject = msg.Subject;
  // In the zone the message's Date was written in.
  if (msg.Date != db::Time{}) meta.Date = FormatRFC3339(msg.Date.time_since_epoch().count(), 0, msg.DateOffset);
  meta.Read = msg.Read;
  meta.Starred = msg.Starred;
  meta.HasAttachment = msg.HasAttachment;
  meta.Flags = msg.Flags;
  meta.AccountName = msg.AccountName;
  meta.MailboxName = msg.MailboxName;
  const db::Mailbox* mb = loadedMailbox(m, msg.MailboxID);
  // The account is reached through the mailbox, so a message whose mailbox is not loaded has
  // neither fallback name and no configured account below.
  const db::Account* acct = mb ? loadedAccount(m, mb->AccountID) : nullptr;
  // Names stored with the message win; the loaded mailbox and account only fill the gaps.
  if (meta.MailboxName.empty() && mb) meta.MailboxName = mb->Name;
  if (meta.AccountName.empty() && acct) meta.AccountName = acct->Name;
  // Authentication results count only when the account's receiving server
  // wrote them; a sender can write such a header field too.
  std::string authserv;
  // authserv stays empty when the account is not loaded or its ConfigID finds nothing in the
  // configuration, and AuthFromHeaders is then called with that empty id.
  if (acct) {
    if (auto cfgAcct = m.cfg.AccountByID(acct->ConfigID)) {
      authserv = plugin::ReceivingAuthServID(cfgAcct->IMAPHost, cfgAcct->AuthServID);
    }
  }
  meta.Auth = plugin::AuthFromHeaders(msg.Headers, authserv);
  return meta;
}

// The command captures no reference to the Model: it owns its own metadata and shares ownership of
// store, manager and source, so it does not depend on what the Model does before it runs.
tui::Cmd runPluginCmd(std::shared_ptr<db::DB> store, plugin::MessageMetadata meta,
                      std::shared_ptr<plugin::Manager> manager, Context ctx, std::string pluginID,
                      std::shared_ptr<const db::Message> source) {
  return [store = std::move(store), meta = std::move(meta), manager = std::move(manager), ctx = std::move(ctx),
          pluginID = std::move(pluginID), source = std::move(source)]() -> tui::Msg {
    auto start = std::chrono::steady_clock::now();
    std::vector<db::PluginAnnotation> before;
    // Separates a failed reading from a message that has no annotations; both leave before empty.
    bool beforeOK = false;
    std::unique_ptr<SharedDBAnnotationStore> annStore;
    if (store) {
      // This reading must come before the run, because the plugin may write through annStore and
      // the old set would be lost.
      if (auto r = store->ListPluginAnnotations(meta.ID)) {
        before = std::move(*r);
        beforeOK = true;
      }
      annStore = std::make_unique<SharedDBAnnotationStore>(store);
    }
    Result<plugin::MessageMetadataResult> res =
        manager ? plugin::RunMessageMetadata(*manager, ctx, pluginID, meta, annStore.get())
                : Result<plugin::MessageMetadataResult>(Fail(plugin::UnknownPlugin(pluginID)));
    PluginResultMsg out;
    out.PluginID = pluginID;
    out.MessageID = meta.ID;
    out.Subject = meta.Subject;
    // Rounded to the nearest millisecond, so 1.6 ms becomes 2 ms. The time includes the first
    // reading of the annotations but not the second.
    out.Elapsed = std::chrono::round<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    out.Source = source;
    if (!res) {
      out.Err = res.error();
      return out;
    }
    out.Result = std::move(*res);
    if (out.Result.Outcome == plugin::AnnotationsStored && store) {
      if (auto after = store->ListPluginAnnotations(meta.ID)) {
        out.Refreshed = std::move(*after);
        out.RefreshedOK = true;
        // Without a first reading, before is empty and stored annotations could pass for new ones.
        // Changed is still computed then, but changeNote tests Compared first and stays silent.
        out.Compared = beforeOK;
        out.Changed = annotationSetChanged(before, out.Refreshed, pluginID);
      }
    } else if (out.Result.Outcome == plugin::AnnotationsIgnored) {
      // An ignored answer needs no second reading to count as compared, and Changed keeps its
      // initial value.
      out.Compared = true;
    }
    return out;
  };
}

std::string changeNote(const PluginResultMsg& r) {
  if (!r.Compared) return "";
  return r.Changed ? "classification changed" : "classification unchanged";
}

// Tries the command's message first, then the filtered list, then the full list, and the first
// match wins. The caller gets a message of its own, not a pointer into a list.
std::optional<db::Message> pluginResultMessage(const Model& m, int64_t messageID) {
  if (messageID <= 0) return std::nullopt;
  if (const ListMessage* msg = commandMessage(m); msg && msg->ID == messageID) return db::MessageOf(*msg);
  for (const auto& msg : m.list->filteredMessages) {
    if (msg.ID == messageID) return db::MessageOf(msg);
  }
  for (const auto& msg : m.list->messages) {
    if (msg.ID == messageID) return db::MessageOf(msg);
  }
  return std::nullopt;
}

// The first six permissions get a line whether granted or not, while the four read permissions
// appear only when granted. The result therefore has six to ten lines.
std::vector<std::string> permissionChecklist(bool plainText, const plugin::Permissions& p) {
  const std::string yes = plainText ? "+ " : "✓ ";
  const std::string no = plainText ? "- " : "✗ ";
  std::vector<std::string> out;
  auto always = [&](bool granted, const char* label) { out.push_back((granted ? yes : no) + label); };
  auto granted = [&](bool g, const char* label) {
    if (g) out.push_back(yes + label);
  };
  always(p.MessageMetadata, "Message details (sender, subject, date)");
  always(p.Annotations, "Save tags");
  always(p.MessageBody, "Message body");
  always(p.MessageRaw, "Decrypt/verify received mail");
  always(p.MessageCompose, "Sign/encrypt outgoing mail");
  always(p.Network, "Network");
  granted(p.MessagesQuery, "Read message lists");
  granted(p.ThreadsQuery, "Read conversations");
  granted(p.AnnotationsQuery, "Read stored tags");
  granted(p.AnalyticsRead, "Read statistics");
  return out;
}

}  // namespace lp::ui
