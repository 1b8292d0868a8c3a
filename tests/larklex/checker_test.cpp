/*
 * Exercises a spelling checker from its compressed word lists up to the spans it reports. Small
 * languages built in memory give full control over the words, while the English and Spanish tests
 * use the real lists. Text is split into words, words that look like names, codes or addresses are
 * passed over, and the rest are looked up in a dictionary that checkers for the same language
 * object share. Words added by a user stay with one checker.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "larklex/internal/dict.h"
#include "larklex/lang/es/es.h"
#include "larklex/larklex.h"
#include "larklex_support.h"

namespace larklex {
namespace {

using testing::Gzip;
using testing::MakeLanguage;

// Copies each line, so the result does not depend on the views handed to the callback.
std::vector<std::string> Lines(std::span<const unsigned char> gz) {
  std::vector<std::string> out;
  readLines(gz, [&](std::string_view l) { out.emplace_back(l); });
  return out;
}

TEST(ReadLines, SplitsLinesDropsCarriageReturnsAndEmptyLines) {
  // Carriage returns go before the test for emptiness, so "\r\n" alone yields nothing. The last
  // line counts even without a newline.
  EXPECT_EQ(Lines(Gzip("one\r\n\ntwo\n\r\nthree")), (std::vector<std::string>{"one", "two", "three"}));
}

TEST(ReadLines, ReadsEveryGzipMember) {
  auto a = Gzip("one\n");
  const auto b = Gzip("two\n");
  // Gzip allows members to follow one another in one stream, and a reader that stopped after the
  // first would return only one.
  a.insert(a.end(), b.begin(), b.end());
  EXPECT_EQ(Lines(a), (std::vector<std::string>{"one", "two"}));
}

TEST(ReadLines, StopsQuietlyAtDamage) {
  auto bad = Gzip("one\ntwo\n");
  bad[0] = 'x';  // not a gzip header
  EXPECT_TRUE(Lines(bad).empty());

  // A long list cut short keeps the lines before the cut.
  std::string text;
  // The list has to be long enough for half of its compressed bytes to decode to many whole lines.
  for (int i = 0; i < 20000; ++i) text += "word" + std::to_string(i) + "\n";
  auto cut = Gzip(text);
  cut.resize(cut.size() / 2);
  const auto got = Lines(cut);
  ASSERT_FALSE(got.empty());
  EXPECT_LT(got.size(), 20000u);
  EXPECT_EQ(got[0], "word0");
  // The last entry must be a complete word: a line cut in its middle, such as word12 from word123,
  // would not match its position.
  EXPECT_EQ(got.back(), "word" + std::to_string(got.size() - 1));

  // A line longer than 65,536 bytes ends the scan.
  EXPECT_EQ(Lines(Gzip("a\n" + std::string(65537, 'x') + "\nb\n")), std::vector<std::string>{"a"});
  // Exactly 65,536 bytes is still accepted, so the limit is inclusive and reading goes on to b.
  EXPECT_EQ(Lines(Gzip(std::string(65536, 'x') + "\nb\n")).size(), 2u);
}

TEST(Dictionary, LowerCaseListingWinsOtherwiseFirstSpellingStays) {
  // The index goes from the lower-case form to the spelling to show. Polish comes first but yields
  // to the later polish, while Macdonald, also capitalised, does not replace MacDonald.
  const auto d = loadDict(MakeLanguage("MacDonald\nMacdonald\nPolish\nParis\npolish\n", ""));
  auto shown = [&](std::string_view l) {
    const auto* e = d->Lower.find(l);
    return e ? std::string(d->Lower.value(*e)) : std::string("<none>");
  };
  EXPECT_EQ(shown("polish"), "polish");
  EXPECT_EQ(shown("paris"), "Paris");
  EXPECT_EQ(shown("macdonald"), "MacDonald");
  // Lookup does no folding itself, so callers must pass a lower-case key.
  EXPECT_EQ(shown("Paris"), "<none>");
}

TEST(Dictionary, TierLinesOfTheRightShapeOnlyLaterOnesWin) {
  const auto d = loadDict(MakeLanguage("the\n", "1 the\n3 cat\n0 zero\n12 ab\nx dog\n2 the\n1 \n4 two words\n"));
  EXPECT_EQ(d->tierOf("the"), 2);
  EXPECT_EQ(d->tierOf("cat"), 3);
  EXPECT_EQ(d->tierOf("two words"), 4);
  // Tier 0 means not listed. "2 ab" is tried because a parser that skipped one character of "12
  // ab" would store it.
  for (const char* w : {"zero", "2 ab", "ab", "dog", ""}) EXPECT_EQ(d->tierOf(w), 0) << w;
}

TEST(Dictionary, BuiltOncePerLanguageValueAndShared) {
  const Language& a = MakeLanguage("zebra\n", "");
  const Language& b = MakeLanguage("zebra\n", "");  // equal contents, another value
  std::vector<std::shared_ptr<Checker>> made(8);
  {
    // The threads capture references to elements of made, which keeps its size, so they stay
    // valid. The inner block joins all threads before the results are read.
    std::vector<std::jthread> threads;
    for (auto& m : made) threads.emplace_back([&m, &a] { m = New(WithLanguage(a)); });
  }
  for (const auto& c : made) EXPECT_EQ(&c->language(), &a);
  EXPECT_EQ(loadDict(a), loadDict(a));
  // The cache goes by the language object and not by its contents.
  EXPECT_NE(loadDict(a), loadDict(b));
  EXPECT_TRUE(Loaded(a));
  EXPECT_FALSE(Loaded(MakeLanguage("x\n", "")));
}

TEST(Dictionary, DamagedWordDataLeavesEveryWordUnknown) {
  auto words = Gzip("hello\nworld\n");
  // Breaks the second byte of the gzip signature, so no line can be read.
  words[1] = 0;
  static Language broken = English;
  static std::vector<unsigned char> keep;
  // broken.Words only views these bytes, so they must be in place before it is set. Both objects
  // are static because the shared dictionary is tied to the language object, which must not go
  // away.
  keep = words;
  broken.Words = keep;
  const auto c = New(WithLanguage(broken));
  EXPECT_FALSE(c->Known("hello"));
  EXPECT_EQ(c->Check("hello world").size(), 2u);
  EXPECT_TRUE(c->Suggest("helo", 3).empty());
}

TEST(Checker, DefaultsToEnglish) {
  // Compares addresses: the checker refers to the built-in language rather than to a copy.
  EXPECT_EQ(&New()->language(), &English);
  EXPECT_EQ(New()->language().Code, "en");
}

TEST(Checker, KnownFollowsCaseApostrophesAndPossessives) {
  const auto c = New(WithLanguage(MakeLanguage("Paris\ndog\ndon't\nbus\n", "")));
  struct Case {
    const char* word;
    bool known;
  } cases[] = {
      {"dog", true},     {"DOG", true},    {"Dog", true},       {"paris", true},   {"PARIS", true},
      {"dog's", true},   {"dogs'", true},  {"Paris's", true},   {"don't", true},   {"don\u2019t", true},
      {"don\u2018t", true}, {"bus's", true}, {"buss'", true},  {"'s", false},     {"s'", false},
      {"dogg", false},   {"dog''s", false}, {"", true},         {"cat", false},    {"dogs", false},
  };
  // Case is ignored and both curly quotes count as an apostrophe. Either ending, 's or s', may be
  // removed, so dogs' is known through dog while dogs is not. An ending with nothing before it is
  // unknown, yet the empty word is known.
  for (const auto& k : cases) EXPECT_EQ(c->Known(k.word), k.known) << k.word;
}

TEST(Checker, LongPossessiveChainsAreCheap) {
  const auto c = New(WithLanguage(MakeLanguage("dog\n", "")));
  auto times = [](std::string_view piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
  };
  // Endings are removed one after another, 50,000 of them here, so the cost of each step must not
  // grow with the length of the word.
  EXPECT_TRUE(c->Known("dog" + times("'s", 50000)));
  EXPECT_TRUE(c->Known("dog" + times("s'", 50000)));
  EXPECT_FALSE(c->Known("cat" + times("s's'", 30000)));
  EXPECT_EQ(c->Check("cat" + times("'s", 50000)).size(), 1u);
}

TEST(Checker, AddTrimsLowerCasesAndSkipsEmptyWords) {
  const Language& lang = MakeLanguage("dog\n", "");
  const auto c = New(WithLanguage(lang));
  EXPECT_FALSE(c->Known("zorblax"));
  c->Add("  Zorblax \n");
  c->Add("");
  c->Add("   ");
  const std::vector<std::string> more = {"O\u2019Neill", "Ärger"};
  // The stored form is folded like a looked-up word, so the curly apostrophe given here also
  // matches the straight one below.
  c->Add(more);
  for (const char* w : {"zorblax", "Zorblax", "ZORBLAX", "o'neill", "O\u2019Neill", "ärger"}) {
    EXPECT_TRUE(c->Known(w)) << w;
  }
  // Personal words belong to their checker.
  EXPECT_FALSE(New(WithLanguage(lang))->Known("zorblax"));
}

// Building a checker for each call is cheap because the English dictionary is shared.
std::vector<Span> CheckEnglish(std::string_view text) { return New()->Check(text); }

TEST(Check, ReportsMisspeltWordsInCharacters) {
  EXPECT_EQ(CheckEnglish("Teh"), (std::vector<Span>{{0, 3, "Teh"}}));
  // Offsets count characters and the end is exclusive: naïve is five characters but six bytes, so
  // teh starts at 6 and not at 7.
  EXPECT_EQ(New(WithLanguage(MakeLanguage("naïve\n", "")))->Check("naïve teh"), (std::vector<Span>{{6, 9, "teh"}}));
  EXPECT_EQ(CheckEnglish("the dgo ran, wlked\nhome"),
            (std::vector<Span>{{4, 7, "dgo"}, {13, 18, "wlked"}}));
  // Invalid bytes count as one character each.
  EXPECT_EQ(CheckEnglish("\xff\xfe teh"), (std::vector<Span>{{3, 6, "teh"}}));
}

TEST(Check, WordsWithApostrophes) {
  EXPECT_TRUE(CheckEnglish("don\u2019t stop").empty());
  EXPECT_TRUE(CheckEnglish("say 'hello' and \u2018world\u2019").empty());
  // Quotes around a word are not part of it, so the span starts at 1. An apostrophe between
  // letters does belong to the word, as the next case shows.
  EXPECT_EQ(CheckEnglish("'tehs' dog's"), (std::vector<Span>{{1, 5, "tehs"}}));
  EXPECT_EQ(CheckEnglish("teh'x"), (std::vector<Span>{{0, 5, "teh'x"}}));
}

TEST(Check, NothingToReport) {
  for (const char* text : {"", "  ...!? -- 42 3.14 ", "https://example.org/some/pathh", "www.exmple.com",
                           "HTTP://WWW.EXAMPL.COM/X", "mail jhon.smiht+tag@exmaple.co.uk now",
                           "abc123 mp3 2nd iPhone McDonald NASA x Q", "\xff\xfe"}) {
    EXPECT_TRUE(CheckEnglish(text).empty()) << text;
  }
}

TEST(Check, AddressesEndAtWhiteSpace) {
  // The address runs from 4 to 26, so its misspelt parts are not reported and checking resumes at
  // 27.
  EXPECT_EQ(CheckEnglish("see https://exmple.org/pth wrold"), (std::vector<Span>{{27, 32, "wrold"}}));
  EXPECT_EQ(CheckEnglish("jo@exmple.org wrold"), (std::vector<Span>{{14, 19, "wrold"}}));
  // "xhttp://" does not start at a word boundary, so it is text.
  EXPECT_EQ(CheckEnglish("xhttp://dog").size(), 1u);
}

TEST(Check, SkipRules) {
  struct Case {
    std::u32string_view word;
    bool skip;
  } cases[] = {
      {U"abc123", true}, {U"iPhone", true}, {U"McDonald", true}, {U"NASA", true},  {U"a", true},
      {U"\u01C5", true}, {U"Xyzzy", false}, {U"xyzzY", true},   {U"XYZZy", false}, {U"\u01C5xyz", false},
      {U"\u00C9T\u00C9", true}, {U"x'Y", true},
  };
  // A capital after a lower-case letter means skip, even across an apostrophe, and so does a word
  // all in capitals. XYZZy is neither, as its only small letter comes last, so it is checked.
  for (const auto& k : cases) EXPECT_EQ(shouldSkip(k.word), k.skip) << k.word.size();
}

TEST(Spanish, ChecksAndSharesOneDictionary) {
  const auto a = New(WithLanguage(es::Spanish));
  const auto b = New(WithLanguage(es::Spanish));
  EXPECT_EQ(loadDict(es::Spanish), loadDict(es::Spanish));
  EXPECT_EQ(&a->language(), &b->language());
  EXPECT_EQ(a->language().Code, "es");
  for (const char* w : {"perro", "cigüeña", "mañana", "Mañana", "hablaríamos", "dígamelo"}) {
    EXPECT_TRUE(a->Known(w)) << w;
  }
  // Accents are significant: cóme is reported rather than matched to a form without the accent.
  EXPECT_EQ(a->Check("el perro cóme mucho"), (std::vector<Span>{{9, 13, "cóme"}}));
  EXPECT_FALSE(a->Known("dog's"));
}

TEST(English, LoadsTheBuiltInList) {
  const auto c = New();
  for (const char* w : {"the", "hello", "Paris", "paris", "don't", "colors", "dog's"}) EXPECT_TRUE(c->Known(w)) << w;
  EXPECT_FALSE(c->Known("zorblax"));
}

TEST(NewAsync, BuildsOffTheCallersThread) {
  const Language& lang = MakeLanguage("apple\n", "");
  auto f = NewAsync({WithLanguage(lang)});
  // get waits for the build to finish, so the dictionary is certain to be loaded when the next
  // line asks.
  const auto c = f.get();
  EXPECT_TRUE(Loaded(lang));
  EXPECT_EQ(&c->language(), &lang);
  EXPECT_EQ(c->Suggest("aple", 1), std::vector<std::string>{"apple"});
}

}  // namespace
}  // namespace larklex
