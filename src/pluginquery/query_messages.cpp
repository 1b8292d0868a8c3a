// The query.messages listing: a page of messages with the fields asked for.
#include "pluginquery/internal/executor.h"

namespace lp::pluginquery::internal {

namespace {

// Tests for emptiness after cleaning, so an entry that cleaning leaves with no text is dropped
// too.
std::vector<std::string> cleanList(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  for (const auto& s : in) {
    auto c = CleanText(s);
    if (!c.empty()) out.push_back(std::move(c));
  }
  return out;
}

// A null mb means the message's mailbox was not found in the scope; both name fields are then
// empty strings.
void messageField(Out& o, std::string_view f, const date::time_zone* loc, const db::Message& m,
                  const db::MailboxInfo* mb) {
  o.Key(f);
  if (f == "id") o.Int(m.ID);
  else if (f == "message_id") o.Str(CleanText(m.MessageID));
  else if (f == "sender") o.Str(CleanText(m.From));
  else if (f == "recipients") o.Str(CleanText(m.To));
  else if (f == "cc") o.Str(CleanText(m.CC));
  else if (f == "reply_to") o.Str(CleanText(m.ReplyTo));
  else if (f == "subject") o.Str(CleanText(m.Subject));
  else if (f == "date") o.Str(detail::RFC3339(m.Date, loc));
  else if (f == "read") o.Bool(m.Read);
  else if (f == "starred") o.Bool(m.Starred);
  else if (f == "has_attachment") o.Bool(m.HasAttachment);
  else if (f == "account_name") o.Str(mb ? CleanText(mb->AccountName) : "");
  else if (f == "mailbox_name") o.Str(mb ? CleanText(mb->Name) : "");
  else if (f == "flags") {
    o.Sep();
    o.Open('[');
    for (const auto& fl : cleanList(m.Flags)) o.Str(fl);
    o.Close(']');
  } else {
    // The key is already written by now, so a field not handled above still needs a value.
    o.Raw("null");
  }
}

}  // namespace

Result<std::string> messages(Executor& e, const QueryEnv& env, const Query& q, const ReportContext& rc) {
  LP_ASSIGN(auto scope, scopeMailboxes(*e.DB, q, rc));
  auto hash = QueryHash(rc, q);
  db::HeaderQuery hq;
  // The cursor is decoded against the hash of this query and context, and a decoding failure
  // returns before the rows are read.
  if (!q.Cursor.empty()) {
    LP_ASSIGN(auto pos, detail::DecodeCursor(q.Cursor, hash));
    hq.AfterDate = pos.first;
    hq.AfterID = pos.second;
  }
  hq.MailboxIDs = scope.Ids;
  hq.Read = q.Filters.Read;
  hq.Starred = q.Filters.Starred;
  hq.HasAttachment = q.Filters.HasAttachment;
  SetBounds(hq, q.Filters.DateFrom, q.Filters.DateTo);
  hq.Ascending = q.Sort == "date_asc";
  // The extra row only tells whether a page follows. With a limit of 50, 51 rows are asked for: 51
  // back means more, 50 or fewer means the last page, which carries no next_cursor.
  hq.Limit = q.Limit + 1;
  LP_ASSIGN(auto rows, e.DB->ListHeaders(hq));
  std::string next;
  if (rows.size() > static_cast<size_t>(q.Limit)) {
    // Trimming must come before the cursor is made. The cursor has to name the last row handed
    // out; taken from the extra row, it would make the next page skip that row.
    rows.resize(q.Limit);
    next = EncodeCursor(db::UnixSeconds(rows.back().Date), rows.back().ID, hash);
  }
  Out o;
  o.Open('{');
  o.Key("messages").Open('[');
  for (const auto& m : rows) {
    auto it = scope.ByID.find(m.MailboxID);
    o.Sep();
    o.Open('{');
    for (const auto& f : q.Fields) messageField(o, f, env.Loc, m, it == scope.ByID.end() ? nullptr : &it->second);
    o.Close('}');
  }
  o.Close(']');
  if (!next.empty()) o.Key("next_cursor").Str(next);
  o.Close('}');
  return o.S;
}

}  // namespace lp::pluginquery::internal
