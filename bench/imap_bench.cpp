// IMAP speed: parsing a large MIME message and a large FETCH response, and
// fetching a 10,000-message folder page by page from the loopback Dovecot
// (needs tests/servers/start.sh's settings in the environment; skipped
// otherwise).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/net/conn.h"
#include "imap/client.h"
#include "imap/fetch_data.h"
#include "imap/message_parse.h"
#include "imap/wire.h"

namespace {

using namespace lp;

// The encoded length is bytes * 4 / 3 characters, rounded down and not counting line breaks, so 1
// << 20 bytes give 1,398,101 characters. The text is made up directly rather than encoded from
// real data.
std::string Base64Lines(size_t bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes * 4 / 3; ++i) {
    // 7919 is odd and so shares no factor with 64, which makes the index go through all 64 letters
    // before it repeats: 0, 47, 30 and so on.
    out.push_back(alphabet[(i * 7919) % 64]);
    // Breaks after the 76th character, the longest line MIME allows for base64.
    if (i % 76 == 75) out += "\r\n";
  }
  return out + "\r\n";
}

// About 5 MB: a 1 MB quoted-printable HTML part, a text part and three
// base64 attachments of 1 MB each.
std::string LargeMessage() {
  // Grows by whole paragraphs, so it ends at 1 MiB or slightly over. Each paragraph ends in "=", a
  // soft line break, so decoding joins them all into one very long line.
  std::string html;
  while (html.size() < (1u << 20)) html += "<p>Quarterly =E2=80=94 numbers are <b>up</b> again.</p>=\r\n";
  std::string m =
      "From: Reports <reports@example.test>\r\nTo: a@example.test\r\nSubject: big\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n--outer\r\n"
      "Content-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n--inner\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\nSee the attached reports.\r\n--inner\r\n"
      "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
      html + "\r\n--inner--\r\n";
  for (int i = 0; i < 3; ++i) {
    // The delimiter must start a line. It does, because the inner part and Base64Lines both end
    // with CRLF.
    m += "--outer\r\nContent-Type: application/pdf; name=\"r" + std::to_string(i) +
         ".pdf\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment\r\n\r\n" + Base64Lines(1 << 20);
  }
  return m + "--outer--\r\n";
}

// The message is built once before the loop, so only DecodeBody and the release of its result are
// timed.
void BM_ParseLargeMime(benchmark::State& state) {
  std::string msg = LargeMessage();
  for (auto _ : state) {
    auto m = imap::DecodeBody(msg);
    benchmark::DoNotOptimize(m);
  }
  // Throughput counts the encoded message, not the smaller decoded parts.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * msg.size()));
}
BENCHMARK(BM_ParseLargeMime)->Unit(benchmark::kMillisecond);

void BM_ParseFetchResponse(benchmark::State& state) {
  std::string body = LargeMessage();
  // The number in braces is an IMAP literal's length and must equal the body's size in bytes,
  // since the body itself holds line breaks and parentheses. The closing parenthesis after it ends
  // the FETCH list.
  std::string resp = "* 7 FETCH (UID 42 FLAGS (\\Seen) INTERNALDATE \"14-Dec-2026 10:00:00 +0000\" ENVELOPE (\"Mon, 14 "
                     "Dec 2026 10:00:00 +0000\" \"big\" ((\"Reports\" NIL \"reports\" \"example.test\")) NIL NIL NIL "
                     "NIL NIL NIL \"<x@y>\") BODY[] {" +
                     std::to_string(body.size()) + "}\r\n" + body + ")\r\n";
  for (auto _ : state) {
    auto r = imap::ParseResponse(resp);
    // The result is dereferenced directly, so the response built above must stay one that
    // ParseResponse accepts.
    auto f = imap::ParseFetch(*r);
    benchmark::DoNotOptimize(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * resp.size()));
}
BENCHMARK(BM_ParseFetchResponse)->Unit(benchmark::kMillisecond);

// Gives nullopt if one of the four variables is unset, which the caller turns into a skipped
// benchmark. The CA file is set here, before the client is made and connects.
std::optional<config::AccountConfig> BenchAccount() {
  const char* host = std::getenv("LP_TEST_IMAP_HOST");
  const char* port = std::getenv("LP_TEST_IMAPS_PORT");
  const char* pass = std::getenv("LP_TEST_ANYUSER_PASS");
  const char* ca = std::getenv("LP_TEST_CA_FILE");
  if (!host || !port || !pass || !ca) return std::nullopt;
  net::SetDefaultExtraCAFile(ca);
  config::AccountConfig a;
  a.Name = "bench";
  a.AuthMethod = "password";
  a.IMAPHost = host;
  a.IMAPPort = std::atoi(port);
  a.IMAPTLS = true;
  // A fixed name, unlike the random one in DovecotUser, so a later run against the same server
  // finds the mail already appended.
  a.User = "t-bench-10k";
  a.Password = pass;
  return a;
}

// Fills the bench user's INBOX up to 10,000 messages (once per server run).
bool Fill(imap::Client& c, const Context& ctx) {
  uint32_t n = 0;
  auto have = c.SelectReadOnly(ctx, "INBOX");
  if (!have) return false;
  n = *have;
  // Starts after the messages already there: with 4,000 present it appends 4,001 to 10,000, and
  // with 10,000 or more it appends nothing. A fill that stopped halfway is therefore continued by
  // the next call.
  for (uint32_t i = n + 1; i <= 10000; ++i) {
    std::string msg = "From: Sender " + std::to_string(i % 97) + " <s" + std::to_string(i % 97) +
                      "@example.test>\r\nTo: bench@example.test\r\nSubject: message number " + std::to_string(i) +
                      "\r\nMessage-ID: <bench" + std::to_string(i) +
                      "@example.test>\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
                      std::string(1200, 'x') + "\r\n";
    if (!c.AppendWithFlags(ctx, "INBOX", msg, {}, {})) return false;
  }
  return true;
}

void BM_FetchFolderPaged(benchmark::State& state) {
  auto acct = BenchAccount();
  if (!acct) {
    state.SkipWithError("test servers not running (source DIR/env of tests/servers/start.sh)");
    return;
  }
  // One deadline covers connecting, filling and all the fetching.
  auto ctx = Context::Background().WithTimeout(std::chrono::minutes(10));
  imap::Client c(*acct);
  if (!c.Connect(ctx) || !Fill(c, ctx)) {
    state.SkipWithError("cannot prepare the bench mailbox");
    return;
  }
  const int page = static_cast<int>(state.range(0));
  auto since = std::chrono::system_clock::now() - std::chrono::hours(24 * 3650);
  size_t total = 0;
  for (auto _ : state) {
    // Emptied for each iteration, so each one fetches the whole folder again.
    std::vector<uint32_t> known;  // ascending
    for (;;) {
      std::vector<db::Message> out;
      bool more = false;
      if (!c.FetchSincePage(ctx, "INBOX", since, page, known, out, more)) {
        state.SkipWithError("fetch failed");
        return;
      }
      for (const auto& m : out) known.push_back(m.UID);
      // Restores the ascending order after the new UIDs are appended, whatever order the page came
      // in, before the list goes into the next call.
      std::sort(known.begin(), known.end());
      total += out.size();
      if (!more) break;
    }
  }
  // The total runs over all iterations, and kIsRate divides it by the elapsed time.
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
// Wall time is used because much of the work is waiting for the server, which costs this process
// no CPU time. With full pages, 10,000 messages take about 100 calls at a page size of 100 and 400
// at 25.
BENCHMARK(BM_FetchFolderPaged)->Arg(100)->Arg(25)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
