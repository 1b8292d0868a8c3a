// Building outgoing messages: the plain case, and a message with HTML and a
// 1 MiB attachment (Base64 lines), and the JSON round trip of the outbox.
#include <benchmark/benchmark.h>

#include "smtp/outgoing.h"

namespace {

// The size argument picks the case: 0 gives a plain text message to 20 recipients, and any other
// value adds an HTML body and one attachment of that many bytes.
lp::smtp::OutgoingMessage Message(size_t attachment_bytes) {
  lp::smtp::OutgoingMessage m;
  m.From = "Alice Example <alice@example.test>";
  for (int i = 0; i < 20; ++i) m.To.push_back("recipient" + std::to_string(i) + "@example.test");
  m.Subject = "Quarterly figures — résumé attached";
  m.Body = std::string(4000, 'x');
  // Called during set-up, so that its cost stays out of the timed loops.
  m.EnsureIdentity("alice@example.test");
  if (attachment_bytes) {
    m.HTMLBody = "<p>" + std::string(4000, 'y') + "</p>";
    m.Attachments.push_back({"report.pdf", std::string(attachment_bytes, '\x7f')});
  }
  return m;
}

void BM_BuildRawPlain(benchmark::State& state) {
  auto m = Message(0);
  for (auto _ : state) benchmark::DoNotOptimize(lp::smtp::BuildRaw(m.From, m));
}
BENCHMARK(BM_BuildRawPlain);

void BM_BuildRawAttachment(benchmark::State& state) {
  auto m = Message(1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(lp::smtp::BuildRaw(m.From, m));
  // Throughput counts the attachment alone, 1,048,576 bytes an iteration; headers, the two
  // 4,000-byte bodies and the growth from Base64 are left out.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_BuildRawAttachment);

void BM_OutgoingJSONRoundTrip(benchmark::State& state) {
  auto m = Message(1 << 20);
  // The time is the sum of both directions, as neither is timed alone.
  for (auto _ : state) benchmark::DoNotOptimize(lp::smtp::UnmarshalOutgoing(lp::smtp::MarshalOutgoing(m)));
}
BENCHMARK(BM_OutgoingJSONRoundTrip);

}  // namespace
BENCHMARK_MAIN();
