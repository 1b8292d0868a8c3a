// A report plugin run through the plugin manager against a mail store on
// disk, written the way a sync writes it (bodies, attachments, reply
// headers, a sent folder), closed and opened again.
#include <date/tz.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string_view>
#include <utility>

#include "../plugin/plugin_fixture.h"
#include "base/timefmt.h"
#include "db/db.h"
#include "plugin/manager.h"
#include "pluginquery/executor.h"
#include "support/testsupport.h"
#include "support/status.h"

namespace lp::pluginquery {
namespace {

constexpr int64_t kNowUnix = 1773921600;  // 2026-03-19T12:00:00Z
constexpr int64_t kDay = 86400;

db::Message Mail(int64_t mailbox, uint32_t uid, std::string id, std::string from, std::string to,
                 std::string subject, int64_t date) {
  db::Message m;
  m.MailboxID = mailbox;
  m.UID = uid;
  m.MessageID = std::move(id);
  m.From = std::move(from);
  m.To = std::move(to);
  m.Subject = std::move(subject);
  m.Date = db::TimeFromUnix(date);
  m.BodyText = "Hello,\n\nsee the figures below.\n";
  m.Flags = {"\\Seen"};
  m.Read = true;
  return m;
}

// The work account with its INBOX and one more folder.
void AddFolders(db::DB& d, const std::string& name, const std::string& flag, int64_t& inbox, int64_t& other) {
  auto account = d.AddAccount("work", "Work", "");
  ASSERT_OK(account);
  db::Mailbox in, more;
  in.AccountID = more.AccountID = *account;
  in.Name = "INBOX";
  more.Name = name;
  more.Flags = {flag};
  auto a = d.UpsertMailbox(in);
  auto b = d.UpsertMailbox(more);
  ASSERT_TRUE(a && b);
  inbox = *a;
  other = *b;
}

void WriteStore(const std::string& path) {
  auto opened = db::OpenPath(path);
  ASSERT_OK(opened);
  db::DB& d = **opened;
  int64_t in = 0, out = 0;
  ASSERT_NO_FATAL_FAILURE(AddFolders(d, "Sent Items", "\\Sent", in, out));
  const int64_t quote = kNowUnix - 20 * kDay - 3 * 3600;  // 09:00 twenty days ago
  auto q1 = Mail(in, 1, "<q1@client.example>", "Bo Client <bo@client.example>", "ana@work.example", "Quote", quote);
  q1.HasAttachment = true;
  db::Attachment pdf;
  pdf.Filename = "quote.pdf";
  pdf.ContentType = "application/pdf";
  pdf.Disposition = "attachment";
  pdf.Data = std::string(2048, 'q');
  q1.AttachmentData.push_back(pdf);
  auto q3 = Mail(in, 2, "<q3@client.example>", "Bo Client <bo@client.example>", "ana@work.example", "Re: Quote",
                 quote + 30 * 3600);
  q3.InReplyTo = "<r1@work.example>";
  q3.References = "<q1@client.example> <r1@work.example>";
  q3.Read = false;
  q3.Flags = {};
  auto news = Mail(in, 3, "<n1@news.example>", "News <news@news.example>", "ana@work.example", "Issue 9",
                   kNowUnix - 3 * kDay);
  auto bank = Mail(in, 4, "<b1@bank.example>", "Bank <notices@bank.example>", "ana@work.example", "Statement",
                   kNowUnix - 2 * kDay);
  ASSERT_OK(d.UpsertMessages(std::vector<db::Message>{q1, q3, news, bank}));
  auto r1 = Mail(out, 1, "<r1@work.example>", "Ana <ana@work.example>", "Bo Client <bo@client.example>",
                 "Re: Quote", quote + 2 * 3600);
  r1.InReplyTo = "<q1@client.example>";
  r1.References = "<q1@client.example>";
  ASSERT_OK(d.UpsertMessages(std::vector<db::Message>{r1}));
  auto newsID = d.MessageIDByUID(in, 3);
  auto bankID = d.MessageIDByUID(in, 4);
  ASSERT_TRUE(newsID && bankID);
  db::PluginAnnotation cat;
  cat.PluginID = "sorter";
  cat.MessageID = *newsID;
  cat.Key = "category";
  cat.Value = "newsletter";
  ASSERT_OK(d.ReplacePluginAnnotations("sorter", *newsID, std::vector<db::PluginAnnotation>{cat}));
  ASSERT_OK(d.SetClassificationOverride(*bankID, "category", "billing"));
  ASSERT_TRUE(d.Close());
}

// Round 1 asks the first page of threads and the volume; round 2 the next
// page by its cursor, the categories and the reply times; round 3 draws.
constexpr const char* kScript = R"(
d = req["data"]
n = d["round"]
res = d.get("results", {})
if n == 1:
    reply({"queries": {
        "threads": {"method": "query.threads", "scope": "current_account",
                    "fields": ["latest_subject", "message_count"], "limit": 2},
        "volume": {"method": "analytics.volume", "range": "30d", "group_by": "week"}}})
elif n == 2:
    reply({"queries": {
        "threads": {"method": "query.threads", "scope": "current_account",
                    "fields": ["latest_subject", "message_count"], "limit": 2,
                    "cursor": res["threads"]["next_cursor"]},
        "cats": {"method": "analytics.categories", "range": "30d"},
        "rt": {"method": "analytics.response_times", "range": "30d"}},
        "state": {"threads": res["threads"]["threads"], "received": res["volume"]["received"],
                  "sent": res["volume"]["sent"], "weeks": [b["received"] for b in res["volume"]["buckets"]]}})
else:
    st = d["state"]
    threads = st["threads"] + res["threads"]["threads"]
    more = "next_cursor" in res["threads"]
    reply({"view": {"title": "Work mail", "blocks": [
        {"type": "stats", "items": [
            {"label": "Threads", "value": str(len(threads)) + ("+" if more else "")},
            {"label": "Received", "value": str(st["received"])},
            {"label": "Sent", "value": str(st["sent"])},
            {"label": "My reply", "value": str(res["rt"]["median_user_response_s"])},
            {"label": "Their reply", "value": str(res["rt"]["median_other_response_s"])}]},
        {"type": "bars", "kind": "category", "items": [
            {"label": c["category"], "count": c["count"]} for c in res["cats"]["categories"]]},
        {"type": "sparkline", "series": [{"label": "received", "values": st["weeks"]}]},
        {"type": "table", "columns": ["Subject", "Messages"],
         "cells": [[t["latest_subject"], str(t["message_count"])] for t in threads]}]}})
)";

TEST(MailStoreReport, ThreeRoundsThroughTheManagerOnAStoreOnDisk) {
  test::TempDir dir;
  const std::string path = dir.Join("mail.db");
  ASSERT_NO_FATAL_FAILURE(WriteStore(path));
  auto plugins = dir.Join("plugins");
  test::WritePlugin(plugins, "worklog",
                    test::ManifestText("worklog", "capabilities = [\"report.run\"]\n[permissions]\n"
                                                  "threads_query = true\nanalytics_read = true\n"),
                    test::PyScript(kScript));
  auto [m, st] = plugin::Discover(plugins);
  ASSERT_OK(st);

  auto d = db::OpenPath(path);
  ASSERT_OK(d);
  Executor exec;
  exec.DB = *d;
  exec.Me = conversation::MyAddresses({"Ana <ana@work.example>"});
  exec.Location = date::locate_zone("Europe/Berlin");
  ReportContext rc{"Work", "INBOX", FormatRFC3339(kNowUnix, 0, 0), "Europe/Berlin", 0};

  auto r = Report(*m, Context::Background(), "worklog", rc, &exec);
  ASSERT_OK(r);
  EXPECT_EQ(r->Rounds, 3);
  EXPECT_EQ(r->Queries, 5);
  ASSERT_TRUE(r->View);
  ASSERT_EQ(r->View->Blocks.size(), 4u);
  std::vector<std::string> stats;
  for (const auto& it : r->View->Blocks[0].Items) stats.push_back(it.Label + "=" + it.Value);
  // Three threads over two pages; the reply took 2 hours, the answer to it 28.
  EXPECT_EQ(stats, (std::vector<std::string>{"Threads=3", "Received=4", "Sent=1", "My reply=7200",
                                             "Their reply=100800"}));
  std::vector<std::string> bars;
  for (const auto& it : r->View->Blocks[1].Items) bars.push_back(it.Label + "=" + std::to_string(int(it.Count)));
  EXPECT_EQ(bars, (std::vector<std::string>{"none=2", "billing=1", "newsletter=1"}));
  double weekly = 0;
  for (double v : r->View->Blocks[2].Series[0].Values) weekly += v;
  EXPECT_EQ(weekly, 4);
  EXPECT_EQ(r->View->Blocks[3].Cells, (std::vector<std::vector<std::string>>{
                                          {"Statement", "1"}, {"Issue 9", "1"}, {"Re: Quote", "3"}}));
  (void)(*d)->Close();
}

// The store's connection opened while it is set: the test's way to watch
// the statements of an executor's query.
sqlite3* gOpened = nullptr;
int KeepOpened(sqlite3* db, char**, const sqlite3_api_routines*) {
  gOpened = db;
  return SQLITE_OK;
}

// Runs `write` once, just before the first statement starting with `sql`
// runs on the connection.
struct BeforeStatement {
  std::string_view sql;
  std::function<void()> write;
  int fired = 0;
  static int Trace(unsigned, void* self, void*, void* text) {
    auto* b = static_cast<BeforeStatement*>(self);
    if (b->fired == 0 && std::string_view(static_cast<const char*>(text)).starts_with(b->sql)) {
      ++b->fired;
      b->write();
    }
    return 0;
  }
};

// A reply-time query reads its window's rows and then the member counts of
// their conversations. A sync deleting a message in between must not make a
// conversation the window cuts look whole: the two reads are of one snapshot.
TEST(MailStoreReport, AQueryReadsOneSnapshotOfTheStore) {
  test::TempDir dir;
  const std::string path = dir.Join("mail.db");
  int64_t linkID = 0;
  {
    auto opened = db::OpenPath(path);
    ASSERT_OK(opened);
    db::DB& d = **opened;
    int64_t in = 0, bin = 0;
    ASSERT_NO_FATAL_FAILURE(AddFolders(d, "Trash", "\\Trash", in, bin));
    const int64_t t = kNowUnix - 5 * kDay;
    // One conversation: the question, two answers to it in the trash, and
    // the user's mail that answers only the second of those. The window
    // holds the question and the user's mail, which join through the trash.
    auto question = Mail(in, 1, "<q@client.example>", "Bo <bo@client.example>", "ana@work.example", "Q", t);
    ASSERT_OK(d.UpsertMessages(std::vector<db::Message>{question}));
    auto aside = Mail(bin, 1, "<e@client.example>", "Bo <bo@client.example>", "ana@work.example", "Re: Q", t + 60);
    aside.InReplyTo = "<q@client.example>";
    auto link = Mail(bin, 2, "<c@client.example>", "Cy <cy@client.example>", "ana@work.example", "Re: Q", t + 120);
    link.InReplyTo = "<q@client.example>";
    auto mine = Mail(in, 2, "<m@work.example>", "Ana <ana@work.example>", "cy@client.example", "Re: Q", t + 3600);
    mine.InReplyTo = "<c@client.example>";
    mine.References = "<c@client.example>";
    ASSERT_OK(d.UpsertMessages(std::vector<db::Message>{aside, link}));
    ASSERT_OK(d.UpsertMessages(std::vector<db::Message>{mine}));
    auto id = d.MessageIDByUID(bin, 2);
    ASSERT_OK(id);
    linkID = *id;
    ASSERT_TRUE(d.Close());
  }

  ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<void (*)()>(&KeepOpened)), SQLITE_OK);
  auto d = db::OpenPath(path);
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&KeepOpened));
  ASSERT_OK(d);
  sqlite3* watched = std::exchange(gOpened, nullptr);
  ASSERT_NE(watched, nullptr);
  auto sync = db::OpenPath(path);  // another writer of the same store
  ASSERT_OK(sync);
  // Deleting the link splits the conversation: the question keeps its id
  // with the answer beside it, so that conversation has two members again.
  BeforeStatement hook{"SELECT id, members FROM conversations", [&] { ASSERT_OK((*sync)->DeleteMessage(linkID)); }};
  sqlite3_trace_v2(watched, SQLITE_TRACE_STMT, &BeforeStatement::Trace, &hook);

  Executor exec;
  exec.DB = *d;
  exec.Me = conversation::MyAddresses({"Ana <ana@work.example>"});
  exec.Location = date::locate_zone("Europe/Berlin");
  ReportContext rc{"Work", "INBOX", FormatRFC3339(kNowUnix, 0, 0), "Europe/Berlin", 0};
  auto q = ParseQuery("rt", R"({"method": "analytics.response_times", "range": "30d"})");
  ASSERT_TRUE(q) << q.error().Error();
  auto out = exec.ExecuteQuery(Context::Background(), *q, rc);
  sqlite3_trace_v2(watched, 0, nullptr, nullptr);
  ASSERT_OK(out);
  EXPECT_EQ(hook.fired, 1);
  // Without the trash the user's mail answers nothing of the window.
  EXPECT_NE(out->find(R"("user_sample_count":0,)"), std::string::npos) << *out;
  (void)(*sync)->Close();
  (void)(*d)->Close();
}

}  // namespace
}  // namespace lp::pluginquery
