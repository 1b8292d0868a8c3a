// The shared dictionary of one language and the helpers of checking and
// suggesting (used by the library's own files and its tests).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "larklex/larklex.h"

namespace larklex {

// An open-addressing map from words to a second word (or a small number),
// both held as offsets into one text buffer, so that a list of a million
// words costs a few bytes per word and no allocation each.
class WordTable {
 public:
  struct Entry {
    std::uint32_t Hash = 0;  // low 32 bits of the key's hash
    std::uint32_t Off = 0;
    std::uint32_t Len = 0;  // 0: the slot is free (keys are never empty)
    std::uint32_t Voff = 0;
    std::uint32_t Vlen = 0;
  };

  explicit WordTable(std::size_t room);
  // Makes room for `room` entries in all.
  void reserve(std::size_t room);

  // The buffer that keys and values point into; append to it freely (the
  // table stores offsets).
  std::string& text() { return text_; }
  const std::string& text() const { return text_; }

  // The entry for the key text()[off, off+len); a new entry gets value
  // (voff, vlen) and *inserted is set.
  Entry& insert(std::uint32_t off, std::uint32_t len, std::uint64_t hash, bool* inserted);
  const Entry* find(std::string_view key, std::uint64_t hash) const;
  const Entry* find(std::string_view key) const;

  std::string_view key(const Entry& e) const { return {text_.data() + e.Off, e.Len}; }
  std::string_view value(const Entry& e) const { return {text_.data() + e.Voff, e.Vlen}; }
  const std::vector<Entry>& slots() const { return slots_; }
  std::size_t size() const { return count_; }

 private:
  void grow();

  std::string text_;
  std::vector<Entry> slots_;
  std::size_t count_ = 0;
};

// The hash by which WordFilter knows words (one that the hash of an edit
// can be made from its parts' hashes).
std::uint64_t filterHash(std::string_view s);

// A blocked Bloom filter over word hashes: a quick "surely not a word" for
// the many candidate edits of a suggestion.
class WordFilter {
 public:
  void build(const WordTable& words);
  bool mayHold(std::uint64_t hash) const {
    if (bits_.empty()) return false;
    const std::uint64_t m = mask(hash);
    return (bits_[hash & (bits_.size() - 1)] & m) == m;
  }

 private:
  static std::uint64_t mask(std::uint64_t h) {
    return (1ull << ((h >> 32) & 63)) | (1ull << ((h >> 38) & 63)) |
           (1ull << ((h >> 44) & 63)) | (1ull << ((h >> 50) & 63));
  }
  std::vector<std::uint64_t> bits_;
};

using Neighbours = std::map<char32_t, std::set<char32_t>>;

struct Dict {
  const Language* Lang = nullptr;
  // lower-case form of every listed word -> the spelling shown for it
  WordTable Lower{120000};
  // word as written in the tier list -> its tier (in voff)
  WordTable Tier{90000};
  // bytes of the longest key of `Lower`
  std::size_t Longest = 0;
  larklex::Neighbours Neighbours;

  // Built at the first suggestion: the filter over `Lower` and the
  // phonetic buckets (key hash, slot of `Lower`), sorted by hash.
  mutable std::once_flag PhonOnce;
  mutable WordFilter Filter;
  mutable std::vector<std::pair<std::uint64_t, std::uint32_t>> Phon;

  void prepare() const;
  // The lower-case words whose phonetic key is key.
  std::vector<std::string_view> phoneticBucket(std::string_view key) const;
  // The tier of a word, 0 when it has none.
  int tierOf(std::string_view word) const;
};

// Decompresses gzip data and hands each non-empty line (without "\r\n") to
// f. A bad header or a read error ends the scan quietly; a line longer than
// 65,536 bytes ends it too.
void readLines(std::span<const unsigned char> gz, const std::function<void(std::string_view)>& f);

// Fills d from the word data of lang (loadDict does this once per language).
void buildDict(Dict& d, const Language& lang);

// The shared dictionary of lang, built at its first use in the process.
std::shared_ptr<const Dict> loadDict(const Language& lang);

// Words that Check never reports: with a digit, with a capital right after
// a small letter, of at most one letter, or all in capitals.
bool shouldSkip(std::u32string_view word);

std::string matchCase(std::string_view typed, std::string_view suggestion);

// Every string one edit (deletion, swap of neighbours, replacement,
// insertion) away from word; it may hold repeats.
std::vector<std::string> edits(std::string_view word, std::string_view alphabet);

// The optimal-string-alignment distance of a and b.
int editDistance(std::u32string_view a, std::u32string_view b);

Neighbours keyNeighbours(std::span<const std::string_view> rows);

// One ranked suggestion: the spelling to show and its score (lower is better).
struct Scored {
  std::string W;
  double Score;
};

// Every suggestion for word, best first, before the count and the typed
// word's capital are applied.
std::vector<Scored> rank(const Dict& d, const WordSet& personal, std::string_view word);

}  // namespace larklex
