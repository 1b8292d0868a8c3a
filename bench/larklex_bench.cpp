// Spell checker: building each built-in dictionary, checking a 5,000-word
// draft and suggesting corrections for 100 misspellings.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "larklex/internal/dict.h"
#include "larklex/lang/es/es.h"
#include "larklex/larklex.h"

namespace {

using larklex::Language;

// A deterministic generator, so every run measures the same text.
struct Lcg {
  // Each new generator starts from this seed, so a function that makes its own gets the same
  // sequence on each call.
  std::uint64_t s = 12345;
  std::uint32_t next() {
    // The unsigned arithmetic wraps modulo 2^64, which is well defined and part of the generator.
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // Keeps the top 31 bits, because the low bits of such a generator repeat after short periods.
    return static_cast<std::uint32_t>(s >> 33);
  }
};

std::vector<std::string> tierWords(const Language& lang, char tier) {
  std::vector<std::string> out;
  // A line is the tier's character, one separator and the word, so "1 house" gives "house" for
  // tier '1'. Words with an apostrophe are left out.
  larklex::readLines(lang.Tiers, [&](std::string_view l) {
    if (l[0] == tier && l.find('\'') == std::string_view::npos) out.emplace_back(l.substr(2));
  });
  return out;
}

// About one word in thirty is misspelt; a web address and an e-mail
// address now and then.
std::string draft(const Language& lang, int words) {
  const auto common = tierWords(lang, '1');
  Lcg r;
  std::string text;
  for (int i = 0; i < words; ++i) {
    std::string w = common[r.next() % common.size()];
    // The x goes in at position 1 to size - 2, never first or last: "water" can become "wxater" up
    // to "watxer". The chance is drawn before the length is tested, so short words use up a number
    // too.
    if (r.next() % 30 == 0 && w.size() > 3) w.insert(w.begin() + 1 + r.next() % (w.size() - 2), 'x');
    // Word 0 of every twelve starts a sentence, as word 11 ends one below. Only a to z are raised;
    // other first bytes stay as they are.
    if (i % 12 == 0) w[0] = static_cast<char>(w[0] >= 'a' && w[0] <= 'z' ? w[0] - 32 : w[0]);
    text += w;
    // Comes up at words 250, 750 and so on, ten times in 5,000 words.
    if (i % 500 == 250) text += " https://example.org/page?id=42 mail jo.smith@example.com";
    // The full stop wins where both rules match, as at word 83.
    text += (i % 12 == 11) ? ".\n" : (i % 7 == 6 ? ", " : " ");
  }
  return text;
}

// Misspellings of common words of five to ten letters: one letter dropped,
// doubled, swapped with its neighbour or replaced.
std::vector<std::string> misspellings(const Language& lang, int n) {
  const auto common = tierWords(lang, '1');
  Lcg r;
  std::vector<std::string> out;
  // Rejected words do not count, so the loop ends only if the tier holds enough words that pass
  // the tests below.
  while (static_cast<int>(out.size()) < n) {
    std::string w = common[r.next() % common.size()];
    if (w.size() < 5 || w.size() > 10 || static_cast<unsigned char>(w[0]) >= 0x80) continue;
    // Keeps the first letter and leaves at + 1 a valid index for the swap: 1 to 3 in a word of
    // five.
    const std::size_t at = 1 + r.next() % (w.size() - 2);
    // Both bytes must be ASCII, so that no edit cuts a multi-byte UTF-8 character in two.
    if (static_cast<unsigned char>(w[at]) >= 0x80 || static_cast<unsigned char>(w[at + 1]) >= 0x80) continue;
    // The kind follows the number of words accepted so far, so 100 words hold 25 of each.
    switch (out.size() % 4) {
      case 0: w.erase(at, 1); break;
      case 1: w.insert(at, 1, w[at]); break;
      case 2: std::swap(w[at], w[at + 1]); break;
      default: w[at] = static_cast<char>('a' + r.next() % 26);
    }
    out.push_back(w);
  }
  return out;
}

void BM_Load(benchmark::State& state, const Language* lang) {
  for (auto _ : state) {
    // A new dictionary each time, so the measurement covers a full build and also its release.
    larklex::Dict d;
    larklex::buildDict(d, *lang);
    benchmark::DoNotOptimize(d.Lower.size());
  }
}
BENCHMARK_CAPTURE(BM_Load, English, &larklex::English)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_Load, Spanish, &larklex::es::Spanish)->Unit(benchmark::kMillisecond)->Iterations(3);

// The first suggestion of a language builds its sound-alike table.
void BM_PrepareSuggest(benchmark::State& state, const Language* lang) {
  for (auto _ : state) {
    // Building the dictionary is kept off the clock, and a fresh one is needed so that prepare()
    // has its work still to do.
    state.PauseTiming();
    auto d = std::make_shared<larklex::Dict>();
    larklex::buildDict(*d, *lang);
    state.ResumeTiming();
    d->prepare();
  }
}
BENCHMARK_CAPTURE(BM_PrepareSuggest, English, &larklex::English)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_PrepareSuggest, Spanish, &larklex::es::Spanish)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_CheckDraft(benchmark::State& state, const Language* lang) {
  const auto c = larklex::New(larklex::WithLanguage(*lang));
  const std::string text = draft(*lang, 5000);
  std::size_t spans = 0;
  for (auto _ : state) {
    const auto got = c->Check(text);
    // Overwritten rather than summed, so the counter shows the spans of one pass over the draft.
    spans = got.size();
    benchmark::DoNotOptimize(got.data());
  }
  state.counters["misspelt"] = static_cast<double>(spans);
}
BENCHMARK_CAPTURE(BM_CheckDraft, English, &larklex::English)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CheckDraft, Spanish, &larklex::es::Spanish)->Unit(benchmark::kMillisecond);

// Time per iteration is for all 100; the rate counter gives one suggestion.
void BM_Suggest100(benchmark::State& state, const Language* lang) {
  const auto c = larklex::New(larklex::WithLanguage(*lang));
  // Done before the loop, so the first suggestion does not carry the cost of the sound-alike
  // table.
  c->Prepare();
  const auto words = misspellings(*lang, 100);
  for (auto _ : state) {
    for (const auto& w : words) benchmark::DoNotOptimize(c->Suggest(w, 5));
  }
  // The value is 100 / 1000 = 0.1 per iteration; turned into a rate and inverted, it gives
  // milliseconds per suggestion. An iteration of 50 ms yields 0.05 s / 0.1 = 0.5.
  state.counters["ms_each"] = benchmark::Counter(
      static_cast<double>(words.size()) / 1000, benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_Suggest100, English, &larklex::English)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Suggest100, Spanish, &larklex::es::Spanish)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
