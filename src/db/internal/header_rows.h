// Header-only message rows (no bodies), shared by the waiting candidates
// and the plugin header listing.
#pragma once

#include <cstdint>

#include "base/huge_pages.h"
#include "db/internal/conn.h"

namespace lp::db::internal {

using lp::AdviseHugePages;

// The thirteen header columns, qualified, in the order ReadHeaderRow reads.
inline constexpr const char* kHeaderColumnsQualified =
    "messages.id, messages.mailbox_id, messages.uid, messages.message_id, messages.in_reply_to, "
    "messages.references_text, messages.subject, messages.from_addr, messages.to_addr, messages.cc_addr, "
    "messages.date, messages.flags, messages.read";

// The column's text into out, reusing out's buffer.
inline void AssignColumnText(const Stmt& st, int c, std::string& out) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.raw(), c));
  if (!p) {
    out.clear();
    return;
  }
  out.assign(p, static_cast<size_t>(sqlite3_column_bytes(st.raw(), c)));
}

// The header columns into m, overwriting what the columns hold and keeping
// m's text buffers, so that a scan can read every row into one record.
inline void ReadHeaderRowInto(const Stmt& st, Message& m) {
  m.ID = st.Int(0);
  m.MailboxID = st.Int(1);
  m.UID = static_cast<uint32_t>(st.Int(2));
  AssignColumnText(st, 3, m.MessageID);
  AssignColumnText(st, 4, m.InReplyTo);
  AssignColumnText(st, 5, m.References);
  AssignColumnText(st, 6, m.Subject);
  AssignColumnText(st, 7, m.From);
  AssignColumnText(st, 8, m.To);
  AssignColumnText(st, 9, m.CC);
  m.Date = TimeFromUnix(st.Int(10));
  m.Flags = DecodeStringList(st.Text(11));
  m.Read = st.Bool(12);
}

}  // namespace lp::db::internal
