/*
 * Loads a language's gzip word lists into hash tables and finds the words of a text that they
 * don't hold. readLines unpacks the lists, buildDict stores them in two WordTables, and loadDict
 * keeps one finished Dict per Language address, which the checkers of that language share. After
 * loading, knownLower reads the word table without a lock; a checker's personal words can still
 * change, under mu_. Check splits a text into words, drops those shouldSkip picks out and passes
 * the rest to Known, which normalises and lower-cases them for knownLower. Options must run before
 * loadDict, since they choose the language.
 */
#include <re2/re2.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "base/utf8_trim.h"
#include "larklex/internal/dict.h"
#include "larklex/internal/text.h"
#include "larklex/larklex.h"

namespace larklex {

// ---- word table ------------------------------------------------------------

WordTable::WordTable(std::size_t room) { reserve(room); }

void WordTable::reserve(std::size_t room) {
  // At most two thirds full after `room` entries: short probe runs.
  const std::size_t want = std::bit_ceil(room + room / 2 + 1);
  if (want <= slots_.size()) return;
  if (count_ == 0) {
    slots_.assign(want, Entry{});
    return;
  }
  while (slots_.size() < want) grow();
}

// Swaps in a table of twice the size and re-places each entry by its stored Hash, without reading
// the text. Keys are already distinct, so no comparison is needed. References returned by insert
// don't survive this.
void WordTable::grow() {
  std::vector<Entry> old(slots_.size() * 2);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Entry& e : old) {
    if (e.Len == 0) continue;
    std::size_t i = e.Hash & mask;
    while (slots_[i].Len != 0) i = (i + 1) & mask;
    slots_[i] = e;
  }
}

// The caller appends the key to text_ first, because the comparison reads it there. A new entry
// comes back with a zero value for the caller to fill in.
WordTable::Entry& WordTable::insert(std::uint32_t off, std::uint32_t len, std::uint64_t hash,
                                    bool* inserted) {
  // Growing before the probe keeps at least a third of the slots free, which is what ends the
  // probe loops here and in find. With 8 slots the sixth key makes 18 > 16 and doubles them to 16.
  if ((count_ + 1) * 3 > slots_.size() * 2) grow();
  const std::size_t mask = slots_.size() - 1;
  const std::string_view k(text_.data() + off, len);
  const auto h32 = static_cast<std::uint32_t>(hash);
  std::size_t i = h32 & mask;
  while (slots_[i].Len != 0) {
    if (slots_[i].Hash == h32 && key(slots_[i]) == k) {
      *inserted = false;
      return slots_[i];
    }
    i = (i + 1) & mask;
  }
  slots_[i] = Entry{h32, off, len, 0, 0};
  ++count_;
  *inserted = true;
  return slots_[i];
}

const WordTable::Entry* WordTable::find(std::string_view k, std::uint64_t hash) const {
  if (k.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  const auto h32 = static_cast<std::uint32_t>(hash);
  for (std::size_t i = h32 & mask; slots_[i].Len != 0; i = (i + 1) & mask) {
    if (slots_[i].Hash == h32 && key(slots_[i]) == k) return &slots_[i];
  }
  return nullptr;
}

const WordTable::Entry* WordTable::find(std::string_view k) const { return find(k, text::Hash(k)); }

void WordFilter::build(const WordTable& words) {
  // About twenty bits per word: false positives well under one in a hundred.
  bits_.assign(std::bit_ceil(words.size() / 3 + 1), 0);
  for (const auto& e : words.slots()) {
    if (e.Len == 0) continue;
    // The low bits of h pick one 64-bit block, and bits 32 to 55 pick up to four bits in it.
    // mayHold tests the same places, so a word added here is never denied.
    const std::uint64_t h = filterHash(words.key(e));
    bits_[h & (bits_.size() - 1)] |= mask(h);
  }
}

// ---- word data -------------------------------------------------------------

void readLines(std::span<const unsigned char> gz, const std::function<void(std::string_view)>& f) {
  if (gz.size() < 18) return;
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return;
  zs.next_in = const_cast<Bytef*>(gz.data());
  zs.avail_in = static_cast<uInt>(gz.size());
  constexpr std::size_t kMaxLine = 65536;
  std::string pending;  // the start of a line that runs on into the next chunk
  std::vector<char> chunk(1 << 16);
  auto emit = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) f(line);
  };
  for (bool stop = false; !stop;) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
    zs.avail_out = static_cast<uInt>(chunk.size());
    const int rc = inflate(&zs, Z_NO_FLUSH);
    // Lines handed to f so far stand, but an unfinished one in pending is dropped. Input that ends
    // early shows up as Z_BUF_ERROR once no progress is possible.
    if (rc != Z_OK && rc != Z_STREAM_END) break;  // bad header, damaged or cut-off data
    const std::string_view got(chunk.data(), chunk.size() - zs.avail_out);
    for (std::size_t start = 0; !stop;) {
      const auto nl = got.find('\n', start);
      if (nl == std::string_view::npos) {
        pending.append(got.substr(start));
        stop = pending.size() > kMaxLine;
        break;
      }
      std::string_view line = got.substr(start, nl - start);
      // line may now view pending's own bytes, so pending is cleared only after emit is done with
      // them.
      if (!pending.empty()) line = pending.append(line);
      stop = line.size() > kMaxLine;
      if (!stop) emit(line);
      pending.clear();
      start = nl + 1;
    }
    // At the end of the last member, pending holds a final line that had no newline. With input
    // left over, the stream is reset and pending is kept, so a line may cross from one member to
    // the next.
    if (!stop && rc == Z_STREAM_END) {
      if (zs.avail_in == 0) {
        if (pending.size() <= kMaxLine) emit(pending);
        break;
      }
      stop = inflateReset(&zs) != Z_OK;  // a further gzip member follows
    }
  }
  inflateEnd(&zs);
}

namespace {

// The text size that gzip data records in its trailer (modulo 4 GiB).
std::size_t gzipTextSize(std::span<const unsigned char> gz) {
  if (gz.size() < 18) return 0;
  // The size is stored low byte first: 0x10 0x27 0 0 gives 0x2710, or 10000. With several members
  // it covers just the last, so callers use it as a hint for reserving.
  const auto* t = gz.data() + gz.size() - 4;
  return std::size_t{t[0]} | std::size_t{t[1]} << 8 | std::size_t{t[2]} << 16 | std::size_t{t[3]} << 24;
}

}  // namespace

void buildDict(Dict& d, const Language& lang) {
  d.Lang = &lang;
  d.Neighbours = keyNeighbours(lang.Keyboard);
  // Room for every word at once (lines average nine bytes or more), so the
  // tables never grow while loading.
  const std::size_t text = std::min<std::size_t>(gzipTextSize(lang.Words), lang.Words.size() * 64);
  // The cap of 64 times the packed size keeps a damaged trailer from causing a huge reservation.
  d.Lower.reserve(text / 9);
  std::string& buf = d.Lower.text();
  buf.reserve(text + text / 8);
  readLines(lang.Words, [&](std::string_view word) {
    const auto off = static_cast<std::uint32_t>(buf.size());
    buf.append(word);
    const auto len = static_cast<std::uint32_t>(word.size());
    const std::string l = text::Lower(word);
    // A word already in lower case serves as its own key. "Paris" at offset 100 gets "paris"
    // appended at 105, so Off is 105, Voff 100 and Vlen 5.
    std::uint32_t koff = off;
    if (l != word) {
      koff = static_cast<std::uint32_t>(buf.size());
      buf.append(l);
    }
    d.Longest = std::max(d.Longest, l.size());
    bool inserted = false;
    auto& e = d.Lower.insert(koff, static_cast<std::uint32_t>(l.size()), text::Hash(l), &inserted);
    if (inserted) {
      e.Voff = off, e.Vlen = len;
    } else if (l == word && d.Lower.value(e) != word) {
      // A lower-case listing wins over capitalised ones.
      e.Voff = off, e.Vlen = len;
    }
  });
  const std::size_t tierText = std::min<std::size_t>(gzipTextSize(lang.Tiers), lang.Tiers.size() * 64);
  d.Tier.reserve(tierText / 9);
  std::string& tbuf = d.Tier.text();
  tbuf.reserve(tierText);
  readLines(lang.Tiers, [&](std::string_view line) {
    if (line.size() <= 2 || line[1] != ' ' || line[0] < '1' || line[0] > '9') return;
    const std::string_view w = line.substr(2);
    const auto off = static_cast<std::uint32_t>(tbuf.size());
    tbuf.append(w);
    bool inserted = false;
    auto& e = d.Tier.insert(off, static_cast<std::uint32_t>(w.size()), text::Hash(w), &inserted);
    if (!inserted) tbuf.resize(off);
    e.Voff = static_cast<std::uint32_t>(line[0] - '0');  // a later line overwrites
  });
}

namespace {

struct DictEntry {
  std::once_flag once;
  std::shared_ptr<const Dict> d;
  // Set after d is stored, so Loaded can ask without waiting on once.
  std::atomic<bool> ready{false};
};

std::mutex cacheMu;  // guards cache
std::unordered_map<const Language*, std::shared_ptr<DictEntry>> cache;

std::shared_ptr<DictEntry> entryFor(const Language& lang) {
  // The lock covers the lookup alone. Building happens outside it, so one language's load doesn't
  // hold up another's, or Loaded.
  std::lock_guard lock(cacheMu);
  auto& slot = cache[&lang];
  if (!slot) slot = std::make_shared<DictEntry>();
  return slot;
}

}  // namespace

std::shared_ptr<const Dict> loadDict(const Language& lang) {
  auto entry = entryFor(lang);
  // Callers that arrive during the build wait here and then see the finished d. Should buildDict
  // throw, the flag stays unset and the next caller tries again.
  std::call_once(entry->once, [&] {
    auto d = std::make_shared<Dict>();
    buildDict(*d, lang);
    entry->d = std::move(d);
    entry->ready.store(true, std::memory_order_release);
  });
  return entry->d;
}

bool Loaded(const Language& lang) {
  std::lock_guard lock(cacheMu);
  const auto it = cache.find(&lang);
  return it != cache.end() && it->second->ready.load(std::memory_order_acquire);
}

int Dict::tierOf(std::string_view word) const {
  const auto* e = Tier.find(word);
  return e ? static_cast<int>(e->Voff) : 0;
}

// ---- checker ---------------------------------------------------------------

Option WithLanguage(const Language& lang) {
  return [l = &lang](Checker& c) { c.lang_ = l; };
}

std::shared_ptr<Checker> NewChecker(std::span<const Option> options) {
  std::shared_ptr<Checker> c(new Checker());
  for (const auto& opt : options) {
    if (opt) opt(*c);
  }
  c->d_ = loadDict(*c->lang_);
  return c;
}

std::shared_future<std::shared_ptr<Checker>> NewAsync(std::vector<Option> options) {
  return std::async(std::launch::async, [opts = std::move(options)] {
           auto c = NewChecker(opts);
           c->Prepare();
           return c;
         })
      .share();
}

void Checker::Prepare() const { d_->prepare(); }

void Checker::Add(std::string_view word) { Add(std::span<const std::string_view>(&word, 1)); }

void Checker::Add(std::span<const std::string> words) {
  std::vector<std::string_view> views(words.begin(), words.end());
  Add(std::span<const std::string_view>(views));
}

void Checker::Add(std::span<const std::string_view> words) {
  std::unique_lock lock(mu_);
  for (auto w : words) {
    // Known applies the same Normalize and Lower, so stored and looked-up words compare in one
    // form.
    const std::string n = text::Normalize(lp::TrimSpaceView(w));
    if (n.empty()) continue;
    std::string l = text::Lower(n);
    personalLongest_ = std::max(personalLongest_, l.size());
    personal_.insert(std::move(l));
  }
}

bool Checker::personalHas(std::string_view l) const {
  std::shared_lock lock(mu_);
  return personal_.find(l) != personal_.end();
}

bool Checker::Known(std::string_view word) const {
  const std::string w = text::Normalize(word);
  if (w.empty()) return true;
  return knownLower(text::Lower(w));
}

std::size_t Checker::longestWord() const {
  std::shared_lock lock(mu_);
  return std::max(d_->Longest, personalLongest_);
}

bool Checker::knownLower(std::string_view l) const {
  const bool listed = d_->Lower.find(l) != nullptr || personalHas(l);
  if (listed || l.size() <= 2 || !(l.ends_with("'s") || l.ends_with("s'"))) return listed;
  // A possessive is known when its stem is: "'s" comes off, and "s'" comes
  // off either whole or as its apostrophe. Every form tried is a beginning
  // of l, so trying each length once keeps this linear however many
  // endings a text strings together.
  const std::size_t longest = longestWord();
  std::vector<bool> tried(l.size() + 1);
  std::vector<std::size_t> todo;
  // Queues the stems of the first n bytes. For "dogs'" it pushes 4 and 3; 3 is popped first, and
  // if "dog" is listed the word is known. Otherwise "dogs" is tried.
  auto next = [&](std::size_t n) {
    const std::string_view p = l.substr(0, n);
    if (p.size() <= 2) return;
    if (p.ends_with("'s")) {
      todo.push_back(n - 2);
    } else if (p.ends_with("s'")) {
      todo.push_back(n - 1);
      todo.push_back(n - 2);
    }
  };
  next(l.size());
  while (!todo.empty()) {
    const std::size_t n = todo.back();
    todo.pop_back();
    // Two routes can meet at one length: "as's'" reaches "as" both through "as'" and through
    // "as's".
    if (tried[n]) continue;
    tried[n] = true;
    const std::string_view p = l.substr(0, n);
    // No listed word is longer than longest, so longer prefixes are stripped further without being
    // hashed.
    if (n <= longest && (d_->Lower.find(p) != nullptr || personalHas(p))) return true;
    next(n);
  }
  return false;
}

bool shouldSkip(std::u32string_view word) {
  int letters = 0;
  int upper = 0;
  bool prevLower = false;
  for (char32_t c : word) {
    if (text::IsDigit(c)) return true;
    // An apostrophe leaves prevLower alone: in "o'Brien" the B still follows a small o and the
    // word is skipped, while "O'Brien" is checked.
    if (!text::IsLetter(c)) continue;
    ++letters;
    const bool up = text::IsUpper(c);
    if (up && prevLower) return true;
    if (up) ++upper;
    prevLower = text::IsLower(c);
  }
  return letters <= 1 || upper == letters;
}

std::string matchCase(std::string_view typed, std::string_view suggestion) {
  if (typed.empty() || suggestion.empty()) return std::string(suggestion);
  std::size_t i = 0;
  // Only a capital is carried over: "Teh" with "the" gives "The", while "paris" leaves "Paris" as
  // it is.
  if (!text::IsUpper(text::Decode(typed, i))) return std::string(suggestion);
  std::size_t j = 0;
  const char32_t first = text::Decode(suggestion, j);
  std::string out;
  text::Append(out, text::ToUpper(first));
  out.append(suggestion.substr(j));
  return out;
}

namespace {

// Web and e-mail addresses, whose parts are never spelling mistakes.
const RE2& skipPattern() {
  static const RE2 re(R"((?i)\b(?:https?://|www\.)\S+|[\w.+-]+@[\w-]+(?:\.[\w-]+)+)");
  return re;
}

[[maybe_unused]] const bool kPatternCompiled = skipPattern().ok();

bool isApostrophe(char32_t c) { return c == '\'' || c == 0x2019; }

}  // namespace

std::vector<Span> Checker::Check(std::string_view input) const {
  std::vector<Span> spans;
  if (input.empty()) return spans;
  // Characters and their byte offsets; invalid bytes become U+FFFD, also in
  // the text the pattern sees, so both count characters alike.
  std::u32string runes;
  std::vector<std::uint32_t> offs;
  runes.reserve(input.size());
  offs.reserve(input.size() + 1);
  std::string clean;
  bool valid = true;
  for (std::size_t i = 0; i < input.size();) {
    const std::size_t at = i;
    const char32_t c = text::Decode(input, i);
    // A real U+FFFD takes three bytes, whereas an invalid byte advances i by one; just the latter
    // calls for re-encoding.
    if (c == text::kReplacement && !(i - at == 3 && input.compare(at, 3, "\xEF\xBF\xBD") == 0)) {
      valid = false;
    }
    runes.push_back(c);
  }
  std::string_view t = input;
  if (!valid) {
    clean = text::Encode(runes);
    t = clean;
  }
  // Offsets are measured in t, not input: each repaired byte has grown from one byte to three,
  // though the character count is the same.
  for (std::size_t i = 0; i < t.size();) {
    offs.push_back(static_cast<std::uint32_t>(i));
    text::Decode(t, i);
  }
  offs.push_back(static_cast<std::uint32_t>(t.size()));
  const std::size_t n = runes.size();
  // For "añb" offs is 0, 1, 3, 4, so byte 3 gives character 2.
  auto runeAt = [&](std::size_t byte) {
    return static_cast<std::size_t>(std::lower_bound(offs.begin(), offs.end(), byte) - offs.begin());
  };

  std::vector<bool> marked(n, false);
  const re2::StringPiece sp(t.data(), t.size());
  std::size_t pos = 0;
  re2::StringPiece m;
  while (pos <= t.size() && skipPattern().Match(sp, pos, t.size(), RE2::UNANCHORED, &m, 1)) {
    const auto b = static_cast<std::size_t>(m.data() - t.data());
    const std::size_t e = b + m.size();
    for (std::size_t k = runeAt(b); k < runeAt(e) && k < n; ++k) marked[k] = true;
    pos = e > pos ? e : pos + 1;
  }

  // Digits belong to words so that "3rd" stays whole and shouldSkip drops it; otherwise "rd" would
  // be looked up alone.
  auto isWordRune = [](char32_t c) { return text::IsLetter(c) || text::IsDigit(c); };
  std::size_t i = 0;
  while (i < n) {
    if (marked[i] || !isWordRune(runes[i])) {
      ++i;
      continue;
    }
    std::size_t k = i;
    while (k < n && !marked[k]) {
      const char32_t c = runes[k];
      // An apostrophe joins a word only between a word character and a letter: "don't" is one
      // word, but "dogs'" is read as "dogs".
      if (isWordRune(c) ||
          (isApostrophe(c) && k > i && k + 1 < n && text::IsLetter(runes[k + 1]))) {
        ++k;
        continue;
      }
      break;
    }
    const std::u32string_view word(runes.data() + i, k - i);
    if (!shouldSkip(word)) {
      const std::string_view w = t.substr(offs[i], offs[k] - offs[i]);
      // Spans count characters, while w is cut by bytes: in "ñ teh" the span is 2 to 5 and the
      // bytes are 3 to 6.
      if (!Known(w)) spans.push_back(Span{static_cast<int>(i), static_cast<int>(k), std::string(w)});
    }
    i = k;
  }
  return spans;
}

}  // namespace larklex
