// larklex: a self-contained spell checker with built-in word lists.
//
// A Checker answers, for one language, whether a word is spelt correctly
// (Known), which words of a text are misspelt (Check) and what the writer
// could have meant (Suggest). The English language is part of this library;
// larklex/lang/es/es.h adds Spanish. Nothing here reports errors: damaged
// word data simply leaves words unknown.
//
// Building a language's dictionary takes tens of milliseconds (English) to a
// few hundred (Spanish), and the first suggestion of a language builds its
// sound-alike table. Both happen once per process and are shared by every
// checker of the language. A responsive host builds them away from its input
// loop: with NewAsync, or by calling New and Prepare in a worker.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace larklex {

// The phonetic key of a word (possibly empty).
using PhoneticFunc = std::string (*)(std::string_view word);

// One language. A dictionary belongs to a Language object (its address), not
// to its code: a Language must outlive every checker made from it, so
// languages are meant to be long-lived (static) values.
struct Language {
  std::string_view Code;
  // The characters from which candidate edits are made.
  std::string_view Alphabet;
  // The letter rows of the keyboard, top row first.
  std::span<const std::string_view> Keyboard;
  PhoneticFunc Phonetic = nullptr;
  // gzip data: one word per line.
  std::span<const unsigned char> Words;
  // gzip data: lines of a tier digit 1-9, a space and a lower-case word.
  std::span<const unsigned char> Tiers;
};

// English: the words of Debian's wamerican list, tiers from SCOWL's levels.
extern const Language English;

// One misspelt word of a checked text. Start and End count characters
// (Unicode code points) of the text; End is exclusive.
struct Span {
  int Start = 0;
  int End = 0;
  std::string Word;
  bool operator==(const Span&) const = default;
};

struct Dict;
class Checker;

// An option adjusts a checker before its dictionary is attached.
using Option = std::function<void(Checker&)>;

// The option that makes a checker check lang.
Option WithLanguage(const Language& lang);

struct TransparentHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};
using WordSet = std::unordered_set<std::string, TransparentHash, std::equal_to<>>;

class Checker {
 public:
  // Adds words to the personal set (trimmed, lower-cased; empty ones are
  // skipped). The personal set only grows.
  void Add(std::string_view word);
  void Add(std::span<const std::string> words);
  void Add(std::span<const std::string_view> words);

  // True when the word counts as correctly spelt. Case is never a spelling
  // error; possessives ('s, s') of known words are known.
  bool Known(std::string_view word) const;

  // The misspelt words of text, in text order. Web and e-mail addresses,
  // words with digits, all-capital words and words like "iPhone" are skipped.
  std::vector<Span> Check(std::string_view text) const;

  // Up to n corrections for word, best first, capitalised like the word.
  std::vector<std::string> Suggest(std::string_view word, int n) const;

  // Builds the suggestion tables of the language now (otherwise the first
  // Suggest does). Safe to call from any thread, any number of times.
  void Prepare() const;

  const Language& language() const { return *lang_; }

  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

 private:
  Checker() = default;
  bool knownLower(std::string_view l) const;
  std::size_t longestWord() const;
  bool personalHas(std::string_view l) const;

  const Language* lang_ = &English;
  std::shared_ptr<const Dict> d_;
  mutable std::shared_mutex mu_;  // guards personal_
  WordSet personal_;
  std::size_t personalLongest_ = 0;  // bytes of the longest personal word

  friend Option WithLanguage(const Language& lang);
  friend std::shared_ptr<Checker> NewChecker(std::span<const Option> options);
};

// A new checker (English unless an option says otherwise). Builds the
// language's dictionary in the calling thread if this is its first use.
std::shared_ptr<Checker> NewChecker(std::span<const Option> options);

template <class... Opts>
std::shared_ptr<Checker> New(Opts&&... options) {
  const Option list[] = {Option(std::forward<Opts>(options))..., Option()};
  return NewChecker(std::span<const Option>(list, sizeof...(Opts)));
}

// Builds a checker and its suggestion tables on a thread of its own. The
// future is shared: every copy sees the same checker. Dropping the last
// copy before the build ends waits for it.
std::shared_future<std::shared_ptr<Checker>> NewAsync(std::vector<Option> options = {});

// True once the dictionary of lang has been built in this process (New
// would not have to build it).
bool Loaded(const Language& lang);

// The English phonetic key (a Metaphone variant over the letters a-z).
std::string metaphone(std::string_view word);

// Whether c is a letter as the checker reads words (a Unicode letter).
bool IsLetter(char32_t c);

}  // namespace larklex
