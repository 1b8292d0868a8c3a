// A report plugin run through the plugin manager against a mail store on
// disk, written the way a sync writes it (bodies, attachments, reply
// headers, a sent folder), closed and opened again.
#include <date/tz.h>
#include <gtest/gtest.h>

#include "../plugin/plugin_fixture.h"
#include "base/timefmt.h"
#include "db/db.h"
#include "plugin/manager.h"
#include "pluginquery/executor.h"
#include "support/testsupport.h"
#include "support/status.h"

namespace lp::pluginquery {
namespace {

constexpr int64_t kNow = 1773921600;  // 2026-03-19T12:00:00Z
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

void WriteStore(const std::string& path) {
  auto opened = db::OpenPath(path);
  ASSERT_OK(opened);
  db::DB& d = **opened;
  auto account = d.AddAccount("work", "Work", "");
  ASSERT_TRUE(account);
  db::Mailbox inbox, sentBox;
  inbox.AccountID = sentBox.AccountID = *account;
  inbox.Name = "INBOX";
  sentBox.Name = "Sent Items";
  sentBox.Flags = {"\\Sent"};
  auto in = d.UpsertMailbox(inbox);
  auto out = d.UpsertMailbox(sentBox);
  ASSERT_TRUE(in && out);
  const int64_t quote = kNow - 20 * kDay - 3 * 3600;  // 09:00 twenty days ago
  auto q1 = Mail(*in, 1, "<q1@client.example>", "Bo Client <bo@client.example>", "ana@work.example", "Quote", quote);
  q1.HasAttachment = true;
  db::Attachment pdf;
  pdf.Filename = "quote.pdf";
  pdf.ContentType = "application/pdf";
  pdf.Disposition = "attachment";
  pdf.Data = std::string(2048, 'q');
  q1.AttachmentData.push_back(pdf);
  auto q3 = Mail(*in, 2, "<q3@client.example>", "Bo Client <bo@client.example>", "ana@work.example", "Re: Quote",
                 quote + 30 * 3600);
  q3.InReplyTo = "<r1@work.example>";
  q3.References = "<q1@client.example> <r1@work.example>";
  q3.Read = false;
  q3.Flags = {};
  auto news = Mail(*in, 3, "<n1@news.example>", "News <news@news.example>", "ana@work.example", "Issue 9",
                   kNow - 3 * kDay);
  auto bank = Mail(*in, 4, "<b1@bank.example>", "Bank <notices@bank.example>", "ana@work.example", "Statement",
                   kNow - 2 * kDay);
  ASSERT_OK(d.UpsertMessages(std::vector<db::Message>{q1, q3, news, bank}));
  auto r1 = Mail(*out, 1, "<r1@work.example>", "Ana <ana@work.example>", "Bo Client <bo@client.example>",
                 "Re: Quote", quote + 2 * 3600);
  r1.InReplyTo = "<q1@client.example>";
  r1.References = "<q1@client.example>";
  ASSERT_OK(d.UpsertMessages(std::vector<db::Message>{r1}));
  auto newsID = d.MessageIDByUID(*in, 3);
  auto bankID = d.MessageIDByUID(*in, 4);
  ASSERT_TRUE(newsID && bankID);
  db::PluginAnnotation cat;
  cat.PluginID = "sorter";
  cat.MessageID = *newsID;
  cat.Key = "category";
  cat.Value = "newsletter";
  ASSERT_TRUE(d.ReplacePluginAnnotations("sorter", *newsID, std::vector<db::PluginAnnotation>{cat}));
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
  ReportContext rc{"Work", "INBOX", FormatRFC3339(kNow, 0, 0), "Europe/Berlin", 0};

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

}  // namespace
}  // namespace lp::pluginquery
