// The file format of mail.db: the creation script, the upgrade statements
// for older stores, and the one-off rebuilds run while opening.
#include <fmt/format.h>

#include "base/ignore.h"
#include "base/utf8.h"
#include "db/internal/conn.h"

namespace lp::db {

namespace {

// The layout of the curated address book (also the target of the rebuild of
// the old contact table).
#define LP_CONTACT_COLUMNS                                                                        \
  "id INTEGER PRIMARY KEY AUTOINCREMENT, addr TEXT NOT NULL UNIQUE, "                               \
  "display_name TEXT NOT NULL DEFAULT '', source TEXT NOT NULL DEFAULT 'manual', "                  \
  "created_at INTEGER NOT NULL DEFAULT 0, phone TEXT NOT NULL DEFAULT '', "                         \
  "organization TEXT NOT NULL DEFAULT '', title TEXT NOT NULL DEFAULT '', note TEXT NOT NULL DEFAULT '', "        \
  "vcard_extra TEXT NOT NULL DEFAULT ''"

// The keywords of a message (its flags but the system flags, which begin
// with a backslash) in message_keywords, so a tag search finds the messages
// carrying a keyword through an index instead of reading every flag list.
// Triggers keep the table in step with messages.flags whoever writes it.
#define LP_KEYWORD_ROWS(from, id, flags)                                                           \
  "INSERT OR IGNORE INTO message_keywords (message_id, keyword) SELECT " id ", j.value FROM " from \
  "json_each(CASE WHEN json_valid(" flags ") AND json_type(" flags ") = 'array' THEN " flags        \
  " ELSE '[]' END) j WHERE j.type = 'text' AND j.value != '' AND substr(j.value, 1, 1) != '\\'"
#define LP_KEYWORD_ROWS_OF_NEW LP_KEYWORD_ROWS("", "new.id", "new.flags")

// Executed as one call at every open; every statement is IF NOT EXISTS.
constexpr const char* kCreateScript = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  position INTEGER NOT NULL DEFAULT 0,
  color TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS mailboxes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  display_name TEXT NOT NULL DEFAULT '',
  delimiter TEXT NOT NULL DEFAULT '/',
  flags TEXT NOT NULL DEFAULT '[]',
  unread_count INTEGER NOT NULL DEFAULT 0,
  last_synced INTEGER NOT NULL DEFAULT 0,
  UNIQUE(account_id, name)
);
CREATE TABLE IF NOT EXISTS spell_words (
  word TEXT PRIMARY KEY
);
CREATE TABLE IF NOT EXISTS mailbox_prefs (
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  hidden INTEGER NOT NULL DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (account_id, name)
);
CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  mailbox_id INTEGER NOT NULL REFERENCES mailboxes(id) ON DELETE CASCADE,
  uid INTEGER NOT NULL DEFAULT 0,
  message_id TEXT NOT NULL DEFAULT '',
  in_reply_to TEXT NOT NULL DEFAULT '',
  references_text TEXT NOT NULL DEFAULT '',
  subject TEXT NOT NULL DEFAULT '',
  from_addr TEXT NOT NULL DEFAULT '',
  to_addr TEXT NOT NULL DEFAULT '',
  cc_addr TEXT NOT NULL DEFAULT '',
  reply_to TEXT NOT NULL DEFAULT '',
  date INTEGER NOT NULL DEFAULT 0,
  body_text TEXT NOT NULL DEFAULT '',
  body_html TEXT NOT NULL DEFAULT '',
  summary TEXT NOT NULL DEFAULT '',
  flags TEXT NOT NULL DEFAULT '[]',
  read INTEGER NOT NULL DEFAULT 0,
  starred INTEGER NOT NULL DEFAULT 0,
  has_attachment INTEGER NOT NULL DEFAULT 0,
  headers TEXT NOT NULL DEFAULT '',
  conversation_id INTEGER NOT NULL DEFAULT 0,
  date_offset INTEGER NOT NULL DEFAULT 0,
  UNIQUE(mailbox_id, uid)
);
CREATE INDEX IF NOT EXISTS idx_messages_mailbox_id ON messages(mailbox_id);
CREATE INDEX IF NOT EXISTS idx_messages_read ON messages(read);
CREATE TABLE IF NOT EXISTS deleted_messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  mailbox_id INTEGER NOT NULL REFERENCES mailboxes(id) ON DELETE CASCADE,
  uid INTEGER NOT NULL DEFAULT 0,
  message_id TEXT NOT NULL DEFAULT '',
  deleted_at INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_deleted_messages_mailbox_uid ON deleted_messages(mailbox_id, uid) WHERE uid != 0;
CREATE UNIQUE INDEX IF NOT EXISTS idx_deleted_messages_mailbox_message_id ON deleted_messages(mailbox_id, message_id) WHERE message_id != '';
CREATE TABLE IF NOT EXISTS attachments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
  filename TEXT NOT NULL,
  content_type TEXT NOT NULL DEFAULT '',
  content_id TEXT NOT NULL DEFAULT '',
  content_disposition TEXT NOT NULL DEFAULT '',
  content_location TEXT NOT NULL DEFAULT '',
  inline INTEGER NOT NULL DEFAULT 0,
  data BLOB NOT NULL,
  size INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_attachments_message_id ON attachments(message_id);
CREATE TABLE IF NOT EXISTS drafts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_name TEXT NOT NULL DEFAULT '',
  account_user TEXT NOT NULL DEFAULT '',
  account_index INTEGER NOT NULL DEFAULT 0,
  mailbox_id INTEGER NOT NULL DEFAULT 0,
  remote_uid INTEGER NOT NULL DEFAULT 0,
  remote_message_id TEXT NOT NULL DEFAULT '',
  to_addr TEXT NOT NULL DEFAULT '',
  cc_addr TEXT NOT NULL DEFAULT '',
  bcc_addr TEXT NOT NULL DEFAULT '',
  subject TEXT NOT NULL DEFAULT '',
  body_text TEXT NOT NULL DEFAULT '',
  in_reply_to TEXT NOT NULL DEFAULT '',
  references_text TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL DEFAULT 0,
  last_remote_sync INTEGER NOT NULL DEFAULT 0,
  dirty INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX IF NOT EXISTS idx_drafts_account ON drafts(account_name, account_user);
CREATE INDEX IF NOT EXISTS idx_drafts_updated ON drafts(updated_at);
CREATE TABLE IF NOT EXISTS draft_attachments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  draft_id INTEGER NOT NULL REFERENCES drafts(id) ON DELETE CASCADE,
  filename TEXT NOT NULL,
  path TEXT NOT NULL DEFAULT '',
  content_type TEXT NOT NULL DEFAULT '',
  data BLOB NOT NULL,
  size INTEGER NOT NULL DEFAULT 0,
  position INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_draft_attachments_draft_id ON draft_attachments(draft_id);
CREATE TABLE IF NOT EXISTS outbox (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_name TEXT NOT NULL,
  account_user TEXT NOT NULL,
  draft_id INTEGER NOT NULL DEFAULT 0,
  subject TEXT NOT NULL DEFAULT '',
  recipients TEXT NOT NULL DEFAULT '',
  message_json BLOB NOT NULL,
  draft_json BLOB NOT NULL,
  state TEXT NOT NULL DEFAULT 'queued',
  attempts INTEGER NOT NULL DEFAULT 0,
  max_attempts INTEGER NOT NULL DEFAULT 3,
  next_attempt INTEGER NOT NULL DEFAULT 0,
  last_error TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_outbox_state ON outbox(state, next_attempt);
-- An entry's payloads, the outgoing message's JSON and the draft's, in rows
-- of their own: a change of the entry's state then rewrites a small row,
-- not tens of megabytes of attachments. Rows queued before they were kept
-- here have theirs in outbox.message_json and outbox.draft_json (read
-- first when not empty).
CREATE TABLE IF NOT EXISTS outbox_messages (
  outbox_id INTEGER PRIMARY KEY,
  data BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS outbox_drafts (
  outbox_id INTEGER PRIMARY KEY,
  data BLOB NOT NULL
);
CREATE TRIGGER IF NOT EXISTS outbox_payloads_delete AFTER DELETE ON outbox BEGIN
  DELETE FROM outbox_messages WHERE outbox_id = old.id;
  DELETE FROM outbox_drafts WHERE outbox_id = old.id;
END;
CREATE TABLE IF NOT EXISTS conversations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  members INTEGER NOT NULL DEFAULT 0,
  recheck INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_conversations_recheck ON conversations(id) WHERE recheck != 0;
CREATE TABLE IF NOT EXISTS conversation_keys (
  key TEXT PRIMARY KEY,
  conversation_id INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_conversation_keys_conversation ON conversation_keys(conversation_id);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL DEFAULT ''
);
)sql" "CREATE TABLE IF NOT EXISTS contacts (" LP_CONTACT_COLUMNS ");" R"sql(
CREATE TABLE IF NOT EXISTS rules (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL DEFAULT 0,
  priority INTEGER NOT NULL DEFAULT 0,
  enabled INTEGER NOT NULL DEFAULT 1,
  name TEXT NOT NULL DEFAULT '',
  json TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL DEFAULT 0
);
-- New mail stored and not yet seen by the rules (a run cut short by a
-- crash leaves its messages here for the next one).
CREATE TABLE IF NOT EXISTS rules_pending (
  mailbox_id INTEGER NOT NULL REFERENCES mailboxes(id) ON DELETE CASCADE,
  uid INTEGER NOT NULL,
  PRIMARY KEY (mailbox_id, uid)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS plugin_annotations (
  plugin_id TEXT NOT NULL,
  message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  confidence REAL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (plugin_id, message_id, key)
);
CREATE INDEX IF NOT EXISTS idx_plugin_annotations_message ON plugin_annotations(message_id);
CREATE TABLE IF NOT EXISTS waiting_dismissals (
  message_key TEXT PRIMARY KEY,
  dismissed_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS snoozes (
  target_type TEXT NOT NULL,
  target_key TEXT NOT NULL,
  snooze_until INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (target_type, target_key)
);
CREATE INDEX IF NOT EXISTS idx_snoozes_until ON snoozes(snooze_until);
CREATE TABLE IF NOT EXISTS message_attention_overrides (
  message_id INTEGER PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,
  dismissed INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS mail_tags (
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  keyword TEXT COLLATE NOCASE NOT NULL,
  name TEXT NOT NULL,
  name_search TEXT NOT NULL,
  color TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (account_id, keyword)
);
CREATE TABLE IF NOT EXISTS classification_overrides (
  message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (message_id, key)
);
CREATE INDEX IF NOT EXISTS idx_classification_overrides_message ON classification_overrides(message_id);
CREATE TABLE IF NOT EXISTS message_keywords (
  message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
  keyword TEXT COLLATE NOCASE NOT NULL,
  PRIMARY KEY (message_id, keyword)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS idx_message_keywords_keyword ON message_keywords(keyword);
)sql" "CREATE TRIGGER IF NOT EXISTS messages_keywords_insert AFTER INSERT ON messages BEGIN "
    LP_KEYWORD_ROWS_OF_NEW "; END;"
    "CREATE TRIGGER IF NOT EXISTS messages_keywords_update AFTER UPDATE OF flags ON messages "
    "WHEN new.flags IS NOT old.flags BEGIN DELETE FROM message_keywords WHERE message_id = old.id; "
    LP_KEYWORD_ROWS_OF_NEW "; END;";

// The member counts of the kept conversations, and the marks of those to
// regroup (conversations.cpp): a conversation that loses a member (deleted
// or gone to another conversation) may fall apart, and so may one whose
// member's ids changed. Created after the
// upgrades, which add the column they read.
constexpr const char* kConversationTriggers =
    "CREATE TRIGGER IF NOT EXISTS messages_conversation_insert AFTER INSERT ON messages "
    "WHEN new.conversation_id != 0 BEGIN "
    "UPDATE conversations SET members = members + 1 WHERE id = new.conversation_id; END;"
    "CREATE TRIGGER IF NOT EXISTS messages_conversation_move AFTER UPDATE OF conversation_id ON messages "
    "WHEN new.conversation_id IS NOT old.conversation_id BEGIN "
    "UPDATE conversations SET members = members - 1, recheck = 1 WHERE id = old.conversation_id; "
    "UPDATE conversations SET members = members + 1 WHERE id = new.conversation_id; END;"
    "CREATE TRIGGER IF NOT EXISTS messages_conversation_delete AFTER DELETE ON messages "
    "WHEN old.conversation_id != 0 BEGIN "
    "UPDATE conversations SET members = members - 1, recheck = 1 WHERE id = old.conversation_id; END;"
    "CREATE TRIGGER IF NOT EXISTS messages_conversation_ids AFTER UPDATE OF message_id, in_reply_to, "
    "references_text ON messages WHEN old.conversation_id != 0 AND (new.message_id IS NOT old.message_id OR "
    "new.in_reply_to IS NOT old.in_reply_to OR new.references_text IS NOT old.references_text) BEGIN "
    "UPDATE conversations SET recheck = 1 WHERE id = old.conversation_id; END;";

// The full-text index of the messages. It reads its texts from the messages
// table itself (external content), so a body is stored once; the triggers
// keep it in step with every write of the indexed columns, whoever makes it
// (a fetched page, a reconcile, a folder's or an account's delete cascading
// to its messages, raw SQL). An entry is removed with the texts it was
// indexed from, which the triggers have as the old row.
#define LP_FTS_COLUMNS "subject, from_addr, to_addr, cc_addr, body_text"
#define LP_FTS_ROW(row) row ".id, " row ".subject, " row ".from_addr, " row ".to_addr, " row ".cc_addr, " row ".body_text"
#define LP_FTS_ADD(row) "INSERT INTO messages_fts(rowid, " LP_FTS_COLUMNS ") VALUES (" LP_FTS_ROW(row) ");"
#define LP_FTS_REMOVE(row) \
  "INSERT INTO messages_fts(messages_fts, rowid, " LP_FTS_COLUMNS ") VALUES ('delete', " LP_FTS_ROW(row) ");"

constexpr const char* kFullTextTable =
    "CREATE VIRTUAL TABLE messages_fts USING fts5(" LP_FTS_COLUMNS ", content='messages', content_rowid='id')";
constexpr const char* kFullTextTriggers =
    "CREATE TRIGGER IF NOT EXISTS messages_fts_insert AFTER INSERT ON messages BEGIN " LP_FTS_ADD("new") " END;"
    "CREATE TRIGGER IF NOT EXISTS messages_fts_delete AFTER DELETE ON messages BEGIN " LP_FTS_REMOVE("old") " END;"
    "CREATE TRIGGER IF NOT EXISTS messages_fts_update AFTER UPDATE OF " LP_FTS_COLUMNS " ON messages WHEN "
    "old.subject IS NOT new.subject OR old.from_addr IS NOT new.from_addr OR old.to_addr IS NOT new.to_addr OR "
    "old.cc_addr IS NOT new.cc_addr OR old.body_text IS NOT new.body_text BEGIN " LP_FTS_REMOVE("old")
    LP_FTS_ADD("new") " END;";
using internal::kFullTextVersion;

// Whether the store's full-text index is the external-content one (an older
// store's index kept its own copy of every text).
Result<bool> FullTextIsExternal(internal::Conn& c) {
  LP_ASSIGN(auto st, c.Prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'messages_fts'"));
  LP_ASSIGN(bool row, st.Step());
  return row && st.Text(0).find("content='messages'") != std::string::npos;
}

// Run in this order after the creation script; a failure (the column or
// index is already there) is passed over.
constexpr const char* kUpgrades[] = {
    "ALTER TABLE messages ADD COLUMN headers TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE mailboxes ADD COLUMN uid_validity INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE messages ADD COLUMN in_reply_to TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE messages ADD COLUMN references_text TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE messages ADD COLUMN starred INTEGER NOT NULL DEFAULT 0",
    "CREATE INDEX IF NOT EXISTS idx_messages_starred ON messages(starred)",
    "CREATE INDEX IF NOT EXISTS idx_messages_date ON messages(date, id)",
    "ALTER TABLE accounts ADD COLUMN config_id TEXT NOT NULL DEFAULT ''",
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_accounts_config_id ON accounts(config_id) WHERE config_id != ''",
    "ALTER TABLE drafts ADD COLUMN account_config_id TEXT NOT NULL DEFAULT ''",
    "CREATE INDEX IF NOT EXISTS idx_drafts_account_config ON drafts(account_config_id)",
    "ALTER TABLE outbox ADD COLUMN account_config_id TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE attachments ADD COLUMN content_id TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE attachments ADD COLUMN content_disposition TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE attachments ADD COLUMN content_location TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE attachments ADD COLUMN inline INTEGER NOT NULL DEFAULT 0",
    "CREATE INDEX IF NOT EXISTS idx_attachments_content_id ON attachments(content_id)",
    ("DELETE FROM drafts WHERE remote_uid != 0 AND id NOT IN ("
     "SELECT MIN(id) FROM drafts WHERE remote_uid != 0 GROUP BY mailbox_id, remote_uid)"),
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_drafts_remote_uid ON drafts(mailbox_id, remote_uid) WHERE remote_uid != 0",
    // A folder's newest messages without sorting the whole folder.
    "CREATE INDEX IF NOT EXISTS idx_messages_mailbox_date ON messages(mailbox_id, date, id)",
    "ALTER TABLE messages ADD COLUMN conversation_id INTEGER NOT NULL DEFAULT 0",
    "CREATE INDEX IF NOT EXISTS idx_messages_conversation ON messages(conversation_id)",
    // The earlier forms of the list rows' index (kDateOffsetColumn): the
    // first lacked the conversation, the second the date's zone.
    "DROP INDEX IF EXISTS idx_messages_list_rows",
    "DROP INDEX IF EXISTS idx_messages_list_rows_v2",
    // A folder's unread count and its read, starred and flag states by UID
    // (compared with the server's on every sync) without reading the rows,
    // whose bodies come before those columns.
    "CREATE INDEX IF NOT EXISTS idx_messages_mailbox_state ON messages(mailbox_id, read, uid, starred, flags)",
    // Who is sending an entry (so that an entry of a process that has ended
    // is known at once), and whether its due time is a schedule rather than
    // the end of an undo window.
    "ALTER TABLE outbox ADD COLUMN claimed_by TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE outbox ADD COLUMN scheduled INTEGER NOT NULL DEFAULT 0",
    // The recipients a partly delivered entry already reached (never sent
    // to again), a count of longer retries older builds granted (unused), and the
    // Sent copy of a sent entry that is still to be filed ('pending', or
    // 'filing' while a process appends it).
    "ALTER TABLE outbox ADD COLUMN delivered_to TEXT NOT NULL DEFAULT '[]'",
    "ALTER TABLE outbox ADD COLUMN deferrals INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE outbox ADD COLUMN sent_copy TEXT NOT NULL DEFAULT ''",
    // A folder's counts as the last sync read them off the server (-1: not
    // read yet), and what of them the cache lacks.
    "ALTER TABLE mailboxes ADD COLUMN server_messages INTEGER NOT NULL DEFAULT -1",
    "ALTER TABLE mailboxes ADD COLUMN server_unseen INTEGER NOT NULL DEFAULT -1",
    "ALTER TABLE mailboxes ADD COLUMN uncached INTEGER NOT NULL DEFAULT -1",
    "ALTER TABLE mailboxes ADD COLUMN uncached_unseen INTEGER NOT NULL DEFAULT 0",
    // The folder's server mark at its last complete sync (mark_uidnext 0:
    // none; mark_modseq 0: none that CONDSTORE vouches for, as in an older
    // store), and the count of its cache's local changes (see
    // kLocalChangeTriggers).
    "ALTER TABLE mailboxes ADD COLUMN mark_uidvalidity INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE mailboxes ADD COLUMN mark_uidnext INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE mailboxes ADD COLUMN mark_exists INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE mailboxes ADD COLUMN mark_modseq INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE mailboxes ADD COLUMN local_changes INTEGER NOT NULL DEFAULT 0",
    // The conversations of more than one message, for the list's member
    // counts: a third of them, read without the table's other rows.
    "CREATE INDEX IF NOT EXISTS idx_conversations_shared ON conversations(id, members) WHERE members > 1",
    // The Date an entry's message got at its first attempt ('' before it,
    // or when the message JSON holds it, as in rows of older stores).
    "ALTER TABLE outbox ADD COLUMN message_date TEXT NOT NULL DEFAULT ''",
    // The claim whose submission has not yet sent the end of a message's
    // data (see SetOutboxDataEnding).
    "ALTER TABLE outbox ADD COLUMN data_claim TEXT NOT NULL DEFAULT ''",
    // What a full-text search ranks and joins by (the date after the rank,
    // the folder, the read state), by message id: the ranking reads it
    // instead of each match's row, which holds the bodies. Through the rows
    // twelve searches of common words read a third of a 100,000-message
    // store, all of it resident through the map.
    "CREATE INDEX IF NOT EXISTS idx_messages_rank ON messages(id, date, mailbox_id, read)",
};

// A folder's cache changed here rather than from the server's data: the
// server has not confirmed it (a flag write may still fail), so the
// folder's mark no longer vouches for the cache. Temporary, so that they
// call this connection's lp_local_write() and nothing of them is stored.
#define LP_LOCAL_CHANGE(box) \
  "UPDATE mailboxes SET mark_modseq = 0, mark_uidnext = 0, local_changes = local_changes + 1 WHERE id = " box ";"
constexpr const char* kLocalChangeTriggers =
    "CREATE TEMP TRIGGER IF NOT EXISTS messages_local_insert AFTER INSERT ON main.messages "
    "WHEN lp_local_write() BEGIN " LP_LOCAL_CHANGE("new.mailbox_id") " END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS messages_local_delete AFTER DELETE ON main.messages "
    "WHEN lp_local_write() BEGIN " LP_LOCAL_CHANGE("old.mailbox_id") " END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS messages_local_update AFTER UPDATE OF mailbox_id, uid, read, starred, flags "
    "ON main.messages WHEN lp_local_write() AND (old.mailbox_id IS NOT new.mailbox_id OR old.uid IS NOT new.uid OR "
    "old.read IS NOT new.read OR old.starred IS NOT new.starred OR old.flags IS NOT new.flags) BEGIN "
    LP_LOCAL_CHANGE("old.mailbox_id") LP_LOCAL_CHANGE("new.mailbox_id") " END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS tombstones_local_insert AFTER INSERT ON main.deleted_messages "
    "WHEN lp_local_write() BEGIN " LP_LOCAL_CHANGE("new.mailbox_id") " END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS tombstones_local_delete AFTER DELETE ON main.deleted_messages "
    "WHEN lp_local_write() BEGIN " LP_LOCAL_CHANGE("old.mailbox_id") " END;";
#undef LP_LOCAL_CHANGE

void localWriteFunction(sqlite3_context* ctx, int, sqlite3_value**) {
  const auto* c = static_cast<const internal::Conn*>(sqlite3_user_data(ctx));
  sqlite3_result_int(ctx, c->ServerWriting ? 0 : 1);
}

// The zone of each message's Date (seconds east of UTC; rows stored before
// it was kept read as UTC), and the list rows' index with it: every column
// of a list row, so a folder's list is read from the index alone (the
// table's rows hold the bodies before the flags). Run after kUpgrades.
constexpr const char* kDateOffsetColumn[] = {
    "ALTER TABLE messages ADD COLUMN date_offset INTEGER NOT NULL DEFAULT 0",
    "CREATE INDEX IF NOT EXISTS idx_messages_list_rows_v3 ON messages(mailbox_id, date, id, uid, read, starred, "
    "has_attachment, flags, message_id, in_reply_to, references_text, subject, from_addr, to_addr, cc_addr, "
    "reply_to, conversation_id, date_offset)",
};

constexpr const char* kContactMetadataColumns[] = {
    "ALTER TABLE contacts ADD COLUMN phone TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE contacts ADD COLUMN organization TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE contacts ADD COLUMN title TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE contacts ADD COLUMN note TEXT NOT NULL DEFAULT ''",
    // What an imported vCard held beyond the columns above (its N, the TYPE
    // of its address and phone), as a vCard text, for the export.
    "ALTER TABLE contacts ADD COLUMN vcard_extra TEXT NOT NULL DEFAULT ''",
};

constexpr const char* kContactsRebuild = R"sql(
)sql" "CREATE TABLE contacts_curated_new (" LP_CONTACT_COLUMNS ");" R"sql(
INSERT OR IGNORE INTO contacts_curated_new (id, addr, display_name, source, created_at)
  SELECT id, addr, display_name, source, created_at FROM contacts
  WHERE source IN ('manual', 'vcard', 'carddav');
DROP TABLE contacts;
ALTER TABLE contacts_curated_new RENAME TO contacts;
)sql";

// Message-IDs were once stored as the sender wrote them, white space
// included, and tombstones copied them: trim both once. A padded tombstone
// whose trimmed twin already exists is the same tombstone and goes.
Status TrimStoredMessageIDs(internal::Conn& c) {
  for (const char* table : {"messages", "deleted_messages"}) {
    std::vector<std::pair<int64_t, std::string>> padded;
    {
      LP_ASSIGN(auto st, c.Prepare(fmt::format("SELECT id, message_id FROM {} WHERE message_id != ''", table)));
      for (;;) {
        LP_ASSIGN(bool row, st.Step());
        if (!row) break;
        std::string id = st.Text(1);
        std::string trimmed = TrimSpace(id);
        if (trimmed != id) padded.emplace_back(st.Int(0), std::move(trimmed));
      }
    }
    for (const auto& [row, trimmed] : padded) {
      LP_ASSIGN(int64_t changed,
                internal::Run(c, fmt::format("UPDATE OR IGNORE {} SET message_id = ? WHERE id = ?", table), trimmed,
                              row));
      if (changed == 0 && std::string_view(table) == "deleted_messages")
        LP_TRY(internal::RunStatus(c, "DELETE FROM deleted_messages WHERE id = ?", row));
    }
  }
  return {};
}

}  // namespace

Status internal::InstallLocalChangeTriggers(Conn& c) {
  int rc = sqlite3_create_function_v2(c.Db, "lp_local_write", 0, SQLITE_UTF8, &c, localWriteFunction, nullptr,
                                      nullptr, nullptr);
  if (rc != SQLITE_OK) return Fail(SqlError(c.Db, rc));
  return c.ExecScript(kLocalChangeTriggers);
}

Status DB::migrate() {
  internal::Conn& c = *conn_;
  // Nothing is written to a store of a later version (the check before the
  // opening covers files; this one every other way in).
  LP_ASSIGN(int storedVersion, internal::StoreVersions(c.Db, ""));
  // The tables, their upgrades and triggers in one transaction: a new
  // store is written and synced once rather than once a statement (about
  // a hundred syncs before the first screen); an existing one writes nothing.
  {
    LP_ASSIGN(Tx tx, c.Begin());
    LP_TRY(c.ExecScript(kCreateScript));
    for (const char* sql : kUpgrades) {
      LP_IGNORE(c.ExecScript(sql), "an upgrade step fails when the column or index is already there");
    }
    for (const char* sql : kDateOffsetColumn) {
      LP_IGNORE(c.ExecScript(sql), "fails when the column is already there");
    }
    LP_TRY(c.ExecScript(kConversationTriggers));
    LP_TRY(internal::InstallLocalChangeTriggers(c));
    LP_TRY(tx.Commit());
  }

  // Contacts of the old layout (with usage columns) become the curated book.
  bool oldContacts = false;
  {
    LP_ASSIGN(auto st, c.Prepare("PRAGMA table_info(contacts)"));
    for (;;) {
      LP_ASSIGN(bool row, st.Step());
      if (!row) break;
      std::string col = st.Text(1);
      if (col == "status" || col == "use_count" || col == "last_used") oldContacts = true;
    }
  }
  if (oldContacts) {
    LP_ASSIGN(Tx tx, c.Begin());
    LP_TRY(c.ExecScript(kContactsRebuild));
    LP_TRY(tx.Commit());
  }
  for (const char* sql : kContactMetadataColumns) {
    LP_IGNORE(c.ExecScript(sql), "fails when the column is already there");
  }
  LP_IGNORE(c.ExecScript("ALTER TABLE drafts ADD COLUMN bcc_addr TEXT NOT NULL DEFAULT ''"),
            "fails when the column is already there");

  LP_ASSIGN(std::string trimmedIDs, GetSetting("message_ids_trimmed_v1"));
  if (trimmedIDs != "done") {
    LP_ASSIGN(Tx tx, c.Begin());
    LP_TRY(TrimStoredMessageIDs(c));
    LP_TRY(SetSetting("message_ids_trimmed_v1", "done"));
    LP_TRY(tx.Commit());
  }

  // Stores written before the keyword table get it filled once.
  LP_ASSIGN(std::string keywords, GetSetting("message_keywords_v1"));
  if (keywords != "done") {
    LP_ASSIGN(Tx tx, c.Begin());
    LP_TRY(c.ExecScript("DELETE FROM message_keywords"));
    LP_TRY(c.ExecScript(LP_KEYWORD_ROWS("messages, ", "messages.id", "messages.flags") " AND messages.flags != '[]'"));
    LP_TRY(SetSetting("message_keywords_v1", "done"));
    LP_TRY(tx.Commit());
  }

  // The full-text index: an older store's (or a missing one) is replaced
  // by the external-content index, built once from the messages. The
  // index is also rebuilt when its format mark is not the current one or
  // it does not hold one entry per message.
  LP_ASSIGN(bool external, FullTextIsExternal(c));
  LP_ASSIGN(std::string ftsVersion, GetSetting("fts_schema_version"));
  bool rebuild = !external || ftsVersion != kFullTextVersion;
  if (!rebuild) {
    LP_ASSIGN(auto nm, c.Prepare("SELECT COUNT(*) FROM messages"));
    LP_ASSIGN(bool r1, nm.Step());
    int64_t messages = r1 ? nm.Int(0) : 0;
    // The index keeps one size row per entry in its docsize table (a count
    // over messages_fts itself would count the messages).
    LP_ASSIGN(auto nf, c.Prepare("SELECT COUNT(*) FROM messages_fts_docsize"));
    LP_ASSIGN(bool r2, nf.Step());
    int64_t entries = r2 ? nf.Int(0) : 0;
    rebuild = messages != entries;
  }
  if (rebuild) {
    LP_ASSIGN(Tx tx, c.Begin());
    if (!external) {
      LP_TRY(c.ExecScript("DROP TABLE IF EXISTS messages_fts"));
      LP_TRY(c.ExecScript(kFullTextTable));
    }
    LP_TRY(c.ExecScript("INSERT INTO messages_fts(messages_fts) VALUES ('rebuild')"));
    LP_TRY(SetSetting("fts_schema_version", kFullTextVersion));
    LP_TRY(tx.Commit());
  }
  LP_TRY(c.ExecScript(kFullTextTriggers));

  // Rows of an older store get their conversations once; a cascade that
  // ended the last run leaves its conversations to regroup.
  {
    LP_ASSIGN(bool unsettled, internal::ConversationsUnsettled(c));
    if (unsettled) {
      LP_ASSIGN(Tx tx, c.Begin());
      LP_TRY(internal::SettleConversations(c));
      LP_TRY(tx.Commit());
    }
  }

  // Upkeep of the message cache.
  LP_TRY(PruneDeletedMessageTombstones());
  // The upkeep of Waiting on Them (waiting start, stale waiting choices) and
  // of the snoozes (stale snoozes) runs here, in that order.
  LP_TRY(initWaitingSince());
  LP_TRY(PruneWaitingDismissals());
  LP_TRY(PruneStaleSnoozes());
  // The layout's version, so that an older build refuses this store
  // instead of rewriting what it does not know.
  if (storedVersion != kStoreVersion)
    LP_TRY(c.ExecScript(fmt::format("PRAGMA user_version = {}", kStoreVersion).c_str()));
  return {};
}

}  // namespace lp::db
