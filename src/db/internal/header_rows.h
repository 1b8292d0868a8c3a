// Header-only message rows (no bodies), shared by the waiting candidates
// and the plugin header listing.
#pragma once

#include "db/internal/conn.h"

namespace lp::db::internal {

// The thirteen header columns, qualified, in the order ReadHeaderRow reads.
inline constexpr const char* kHeaderColumnsQualified =
    "messages.id, messages.mailbox_id, messages.uid, messages.message_id, messages.in_reply_to, "
    "messages.references_text, messages.subject, messages.from_addr, messages.to_addr, messages.cc_addr, "
    "messages.date, messages.flags, messages.read";

inline Message ReadHeaderRow(const Stmt& st) {
  Message m;
  m.ID = st.Int(0);
  m.MailboxID = st.Int(1);
  m.UID = static_cast<uint32_t>(st.Int(2));
  m.MessageID = st.Text(3);
  m.InReplyTo = st.Text(4);
  m.References = st.Text(5);
  m.Subject = st.Text(6);
  m.From = st.Text(7);
  m.To = st.Text(8);
  m.CC = st.Text(9);
  m.Date = TimeFromUnix(st.Int(10));
  m.Flags = DecodeStringList(st.Text(11));
  m.Read = st.Bool(12);
  return m;
}

}  // namespace lp::db::internal
