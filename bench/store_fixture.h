// Benchmark stores, built once and cached in the temporary directory so that
// later runs (and other benchmark programs) start at once.
//
//   std::string path = lp::bench::MailStore();      // 100,000 messages, 20 folders
//   auto db = lp::db::OpenPath(path);
//
// Include from one bench/*_bench.cpp (the helpers are inline).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/xdg.h"
#include "db/db.h"

namespace lp::bench {

struct StoreShape {
  int Folders = 20;
  int Messages = 100000;      // in all, spread evenly over the folders
  size_t MinBody = 2 * 1024;  // plain-text body length range
  size_t MaxBody = 20 * 1024;
  int AttachmentEvery = 10;  // one message in this many has a part (0: none)
  size_t AttachmentSize = 16 * 1024;
  std::string Name = "mail";  // cache file name stem
  // Called on each message before it is stored (serial from 1), when set.
  std::function<void(db::Message&, int serial)> Adjust{};
};

// Random words, so that the full-text index sees realistic text.
inline std::string RandomText(std::mt19937_64& rng, size_t bytes) {
  static const char* kWords[] = {"meeting", "invoice", "project",  "schedule", "release", "review",
                                 "budget",  "travel",  "question", "report",   "update",  "lunch",
                                 "server",  "deploy",  "customer", "contract", "draft",   "summary"};
  std::string out;
  out.reserve(bytes + 16);
  while (out.size() < bytes) {
    out += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
    out += (rng() % 12 == 0) ? ".\n" : " ";
  }
  return out;
}

// A message as a fetch would hand it over.
inline db::Message MakeMessage(std::mt19937_64& rng, const StoreShape& shape, int64_t mailbox, uint32_t uid,
                               int serial) {
  db::Message m;
  m.MailboxID = mailbox;
  m.UID = uid;
  m.MessageID = "<bench-" + std::to_string(serial) + "-" + std::to_string(uid) + "@example.org>";
  m.Subject = "Re: " + RandomText(rng, 40);
  m.From = "Sender " + std::to_string(serial % 500) + " <sender" + std::to_string(serial % 500) + "@example.org>";
  m.To = "me@example.org";
  m.Date = db::TimeFromUnix(1600000000 + serial * 60);
  size_t span = shape.MaxBody > shape.MinBody ? shape.MaxBody - shape.MinBody : 0;
  m.BodyText = RandomText(rng, shape.MinBody + (span ? rng() % span : 0));
  m.Flags = {"\\Seen"};
  if (serial % 7 == 0) m.Flags.push_back("$label1");
  m.Read = serial % 3 != 0;
  if (shape.AttachmentEvery > 0 && serial % shape.AttachmentEvery == 0) {
    db::Attachment a;
    a.Filename = "report-" + std::to_string(serial) + ".pdf";
    a.ContentType = "application/pdf";
    a.Disposition = "attachment";
    a.Data = std::string(shape.AttachmentSize, static_cast<char>('a' + serial % 26));
    m.AttachmentData.push_back(std::move(a));
    m.HasAttachment = true;
  }
  return m;
}

// The path of a store of the given shape, building it on first use. A store
// whose build was interrupted is built again.
inline std::string MailStore(const StoreShape& shape = {}) {
  std::string path = TempDir() + "/larkpost-bench-" + shape.Name + "-" + std::to_string(shape.Messages) + "-" +
                     std::to_string(shape.Folders) + "-v2.db";
  {
    auto existing = db::OpenPath(path);
    if (existing && (*existing)->GetSetting("bench_complete").value_or("") == "1") return path;
  }
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  auto opened = db::OpenPath(path);
  if (!opened) {
    std::fprintf(stderr, "bench store: %s\n", opened.error().text().c_str());
    std::exit(1);
  }
  db::DB& store = **opened;
  auto account = store.AddAccount("", "Bench", "");
  std::mt19937_64 rng(42);
  int perFolder = shape.Messages / shape.Folders;
  int serial = 0;
  for (int f = 0; f < shape.Folders; ++f) {
    db::Mailbox mb;
    mb.AccountID = *account;
    mb.Name = f == 0 ? "INBOX" : "Folder" + std::to_string(f);
    int64_t id = *store.UpsertMailbox(mb);
    std::vector<db::Message> page;
    for (int i = 0; i < perFolder; ++i) {
      page.push_back(MakeMessage(rng, shape, id, static_cast<uint32_t>(i + 1), ++serial));
      if (shape.Adjust) shape.Adjust(page.back(), serial);
      if (page.size() == 500 || i + 1 == perFolder) {
        if (auto st = store.UpsertMessages(page); !st) {
          std::fprintf(stderr, "bench store: %s\n", st.error().text().c_str());
          std::exit(1);
        }
        page.clear();
      }
    }
  }
  (void)store.SetSetting("bench_complete", "1");
  (void)store.Close();
  return path;
}

// The row id of a folder of a bench store by name.
inline int64_t FolderID(db::DB& store, const std::string& name) {
  auto accounts = store.ListAccounts();
  if (!accounts || accounts->empty()) return 0;
  auto folders = store.ListMailboxes(accounts->front().ID);
  for (const auto& mb : *folders) {
    if (mb.Name == name) return mb.ID;
  }
  return 0;
}

}  // namespace lp::bench
