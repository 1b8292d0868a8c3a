/*
 * Checks spelling suggestions at two levels: the scores and candidates that rank gives for a
 * loaded dictionary, and the ordered words that Suggest returns through a checker. The scoring
 * tests share one small fixture language, so a score depends only on words and tiers visible here.
 * The remaining tests pin down the parts that ranking is judged by: single edits, edit distance,
 * neighbouring keys and phonetic keys.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "larklex/internal/dict.h"
#include "larklex/internal/text.h"
#include "larklex/lang/es/es.h"
#include "larklex/larklex.h"
#include "larklex_support.h"

namespace larklex {
namespace {

using testing::MakeLanguage;

// Words and tiers that the scores below are worked out for.
const Language& Fixture() {
  // The static makes this one language for the whole run; MakeLanguage adds another to its store
  // each time it is called.
  static const Language& lang = MakeLanguage(
      "Paris\naddress\nbat\ncat\nknight\nphonetic\nreceive\nthe\n"
      "abcdefghijklmnopqrt\nzbcdefghijklmnopqz\nzbcdefghijklmnopqrz\n",
      "1 the\n1 address\n1 receive\n3 paris\n");
  return lang;
}

// Keyed by the word as it would be shown, so the order of rank is lost here; tests about order
// call rank directly.
std::map<std::string, double> Scores(std::string_view word, const WordSet& personal = {}) {
  std::map<std::string, double> out;
  for (const auto& s : rank(*loadDict(Fixture()), personal, word)) out[s.W] = s.Score;
  return out;
}

// A word that is not suggested gives NAN, which is near no number, so the EXPECT_NEAR on it fails
// instead of passing by chance.
double ScoreOf(std::string_view typed, const std::string& shown) {
  const auto s = Scores(typed);
  const auto it = s.find(shown);
  return it == s.end() ? NAN : it->second;
}

// Rows can be read in pairs. "pariss" and "Pariss" differ only in the typed capital, so 1.14 -
// 0.84 = 0.30 is the price of a missing one. "teh" and "recieve" are both swaps in tier 1, and the
// same sound takes 0.5 down to 0.35.
TEST(Suggest, ScoresTheKindOfTypo) {
  struct Case {
    const char* typed;
    const char* shown;
    double score;
  } cases[] = {
      {"teh", "the", 0.5},               // swap
      {"adress", "address", 0.45},       // left-out and doubled letter, same sound
      {"recieve", "receive", 0.35},      // swap, same sound
      {"pariss", "Paris", 1.14},         // doubled letter, tier 3, capital in the list
      {"Pariss", "Paris", 0.84},         // no penalty for the capital
      {"fonetik", "phonetic", 3.23},      // only by sound: distance 3, untiered, first letter differs
      {"xat", "cat", 1 - 0.1 + 0.48 + 0.15},  // neighbour slip
  };
  // The tolerance only absorbs floating-point rounding; a changed weight must show up as a
  // failure.
  for (const auto& k : cases) EXPECT_NEAR(ScoreOf(k.typed, k.shown), k.score, 1e-9) << k.typed;
}

// "rat" is one replacement away from both words and neither gains a neighbour slip, so only the
// tie rule decides. Without a fixed rule the order of equal suggestions could vary.
TEST(Suggest, EqualScoresComeInByteOrder) {
  const auto got = rank(*loadDict(Fixture()), {}, "rat");
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].W, "bat");
  EXPECT_EQ(got[1].W, "cat");
  EXPECT_EQ(got[0].Score, got[1].Score);
}

TEST(Suggest, NeverBeyondDistanceThree) {
  // "knight" has the key of "nite" but is four edits away.
  EXPECT_EQ(metaphone("knight"), metaphone("nite"));
  // Adding k, g and h and dropping e makes four edits, so the shared phonetic key alone must not
  // let the word in.
  EXPECT_FALSE(Scores("nite").contains("knight"));
}

TEST(Suggest, LongWordsGetOnlyOneEditAndSoundAlikes) {
  // 18 characters: two substitutions are found.
  EXPECT_TRUE(Scores("abcdefghijklmnopqr").contains("zbcdefghijklmnopqz"));
  // 19 characters: one edit is, two are not.
  const auto s = Scores("abcdefghijklmnopqrs");
  EXPECT_TRUE(s.contains("abcdefghijklmnopqrt"));
  // Here a and s are both replaced by z. Distance 2 is within the limit of three, so the word is
  // missing because the search for long words stops at one edit, not because of its distance.
  EXPECT_FALSE(s.contains("zbcdefghijklmnopqrz"));
}

// Distance-2 candidates are found through hashes of edits; they must be
// exactly the words that building every edit finds.
TEST(Suggest, FindsExactlyTheWordsWithinTwoEdits) {
  std::set<std::string> words;
  const auto one = edits("cañón", es::Spanish.Alphabet);
  for (std::size_t i = 0; i < one.size(); ++i) {
    words.insert(one[i]);
    const auto two = edits(one[i], es::Spanish.Alphabet);
    // Takes every eleventh double edit to keep the list small. The start moves with i, so the
    // sample does not fall on the same positions for each first edit.
    for (std::size_t j = i % 11; j < two.size(); j += 11) words.insert(two[j]);
  }
  words.erase("");
  for (const char* w : {"cañonazo", "canción", "xyz", "ñandú"}) words.insert(w);
  std::string list;
  for (const auto& w : words) list += w + "\n";
  const Language& lang = MakeLanguage(list, "", es::Spanish);
  const auto d = loadDict(lang);

  for (std::string typed : {"cañón", "canon", "cañon", "ñ", "cñaón"}) {
    std::set<std::string> want;
    // Admits what rank may return: a listed word other than the typed one, at most three edits
    // away. The limit cannot be 2, since two chained edits may measure 3: "ca" to "ac" to "abc"
    // swaps a pair and then splits it, which the restricted distance does not count as two.
    auto keep = [&](const std::string& w) {
      if (w != typed && words.contains(w) &&
          editDistance(text::Runes(typed), text::Runes(w)) <= 3) {
        want.insert(w);
      }
    };
    for (const auto& e1 : edits(typed, lang.Alphabet)) {
      keep(e1);
      for (const auto& e2 : edits(e1, lang.Alphabet)) keep(e2);
    }
    // Words of the same sound are candidates even when two edits do not reach them, so the
    // expected set needs them as well.
    for (auto w : d->phoneticBucket(es::phonetic(typed))) keep(std::string(w));
    std::set<std::string> got;
    for (const auto& s : rank(*d, {}, typed)) got.insert(s.W);
    EXPECT_EQ(got, want) << typed;
    // Guards against a comparison that holds only because both sets are empty.
    EXPECT_FALSE(want.empty()) << typed;
  }
}

// A count of zero or less and blank input give no suggestions. The typed capital is carried over,
// "Teh" to "The", while a capital from the list stays even when the typed word has none.
TEST(Suggest, CountCaseAndTheTypedWord) {
  const auto c = New(WithLanguage(Fixture()));
  EXPECT_TRUE(c->Suggest("teh", 0).empty());
  EXPECT_TRUE(c->Suggest("teh", -1).empty());
  EXPECT_TRUE(c->Suggest("", 5).empty());
  EXPECT_TRUE(c->Suggest(" ", 5).empty());
  EXPECT_TRUE(c->Suggest("   ", 5).empty());
  EXPECT_EQ(c->Suggest("Teh", 1), std::vector<std::string>{"The"});
  EXPECT_EQ(c->Suggest("pariss", 1), std::vector<std::string>{"Paris"});
  EXPECT_EQ(c->Suggest("rat", 2), (std::vector<std::string>{"bat", "cat"}));
  // Neither the word itself nor its lower-case form.
  for (const auto& w : c->Suggest("The", 10)) EXPECT_NE(text::Lower(w), "the");
  for (const auto& w : c->Suggest("cat", 10)) EXPECT_NE(w, "cat");
}

TEST(Suggest, WordsFarLongerThanAnyListedOneHaveNone) {
  const auto c = New(WithLanguage(Fixture()));
  EXPECT_TRUE(c->Suggest(std::string(100000, 'e'), 5).empty());
  // The longest fixture word has 19 letters; three more (vowels, which leave
  // the phonetic key alone) are still within reach.
  EXPECT_EQ(c->Suggest("abcdefghijklmnopqrteee", 1), std::vector<std::string>{"abcdefghijklmnopqrt"});
  // This word has 41 letters, far past the 19 of the longest listed word plus three, so the length
  // limit has to take added words into account.
  c->Add(std::string(40, 'e') + "x");
  EXPECT_EQ(c->Suggest(std::string(40, 'e'), 1), std::vector<std::string>{std::string(40, 'e') + "x"});
}

TEST(Suggest, FirstSuggestionsRaceWithAdd) {
  // A fresh language, so the suggestion tables are built by these threads.
  const auto c = New(WithLanguage(MakeLanguage("the\nreceive\n", "1 the\n")));
  std::vector<std::vector<std::string>> got(6);
  {
    // The jthreads join when this block ends, so the results are complete before they are read.
    // Each thread writes its own element of got, which is never resized meanwhile.
    std::vector<std::jthread> threads;
    for (auto& g : got) threads.emplace_back([&c, &g] { g = c->Suggest("teh", 1); });
    threads.emplace_back([&c] {
      for (int i = 0; i < 200; ++i) c->Add("word" + std::to_string(i));
    });
  }
  // The added words are nowhere near "teh", so the answer is the same whether an Add comes before
  // or after a Suggest.
  for (const auto& g : got) EXPECT_EQ(g, std::vector<std::string>{"the"});
  EXPECT_TRUE(c->Known("word199"));
}

// A personal word follows the case that was typed: "zorblx" gives it in lower case although it was
// added with a capital, unlike the listed "Paris".
TEST(Suggest, PersonalWordsAreCandidates) {
  const auto c = New(WithLanguage(Fixture()));
  c->Add("Zorblax");
  EXPECT_EQ(c->Suggest("zorblx", 1), std::vector<std::string>{"zorblax"});
  EXPECT_EQ(c->Suggest("Zorbalx", 1), std::vector<std::string>{"Zorblax"});
}

TEST(Suggest, EnglishAndSpanishLists) {
  EXPECT_EQ(New()->Suggest("teh", 1), std::vector<std::string>{"the"});
  EXPECT_EQ(New()->Suggest("recieve", 1), std::vector<std::string>{"receive"});
  const auto es = New(WithLanguage(es::Spanish));
  EXPECT_EQ(es->Suggest("cigueña", 1), std::vector<std::string>{"cigüeña"});
  EXPECT_EQ(es->Suggest("Hablariamos", 1), std::vector<std::string>{"Hablaríamos"});
}

TEST(Edits, EveryKindOnceAtEachPosition) {
  const auto e = edits("ab", "xy");
  // 2 deletions, 1 swap, 2*2 replacements, 2*3 insertions.
  EXPECT_EQ(e.size(), 13u);
  for (const char* w : {"b", "a", "ba", "xb", "yb", "ax", "ay", "xab", "axb", "abx", "yab", "ayb", "aby"}) {
    EXPECT_NE(std::find(e.begin(), e.end(), w), e.end()) << w;
  }
  // Characters, not bytes, and no replacement by the same character.
  const auto u = edits("ñ", "ñá");
  // Repeats are kept: inserting ñ before or after the ñ gives "ññ" twice. One deletion, one
  // replacement and four insertions make six, in the order edits produces them.
  EXPECT_EQ(u, (std::vector<std::string>{"", "ññ", "á", "áñ", "ññ", "ñá"}));
}

// Restricted means that a swapped pair cannot be edited again, so "ca" to "abc" costs 3 and not 2.
// Both directions are checked because the distance must be symmetric.
TEST(EditDistance, RestrictedDamerauLevenshtein) {
  struct Case {
    std::u32string_view a, b;
    int d;
  } cases[] = {{U"", U"", 0},         {U"", U"abc", 3},      {U"teh", U"the", 1},   {U"ca", U"abc", 3},
               {U"kitten", U"sitting", 3}, {U"abcd", U"badc", 2}, {U"ñu", U"un", 2}, {U"nite", U"knight", 4}};
  for (const auto& k : cases) {
    EXPECT_EQ(editDistance(k.a, k.b), k.d);
    EXPECT_EQ(editDistance(k.b, k.a), k.d);
  }
}

// Neighbours are the keys beside it and those at most one column off in the rows above and below,
// counting columns from the left. So m, seventh in its row, touches h, j and k, sixth to eighth
// above it.
TEST(KeyNeighbours, RowsAndTheRowBelow) {
  const auto nb = keyNeighbours(English.Keyboard);
  EXPECT_EQ(nb.at(U'q'), (std::set<char32_t>{U'w', U'a', U's'}));
  EXPECT_EQ(nb.at(U'a'), (std::set<char32_t>{U'q', U'w', U's', U'z', U'x'}));
  EXPECT_EQ(nb.at(U'p'), (std::set<char32_t>{U'o', U'l'}));
  EXPECT_EQ(nb.at(U'm'), (std::set<char32_t>{U'n', U'h', U'j', U'k'}));
  const auto es = keyNeighbours(es::Spanish.Keyboard);
  EXPECT_EQ(es.at(U'ñ'), (std::set<char32_t>{U'l', U'o', U'p'}));
}

// Case does not matter and silent letters leave no trace, as in "knight" to "nt". A word without
// letters has an empty key.
TEST(Phonetic, EnglishKeys) {
  struct Case {
    const char* word;
    const char* key;
  } cases[] = {{"knight", "nt"},   {"thumb", "0m"},   {"science", "sns"}, {"action", "akxn"},
               {"judge", "jj"},    {"laugh", "l"},    {"aegis", "js"},    {"address", "atrs"},
               {"Xavier", "sfr"},  {"whale", "wl"},   {"gnome", "nm"},    {"signed", "snt"},
               {"phone", "fn"},    {"shoe", "x"},     {"mission", "msn"}, {"watch", "wx"},
               {"acclaim", "akklm"}, {"cherry", "xr"}, {"ghost", "kst"},   {"1234", ""},
               {"don't", "tnt"},   {"ahead", "aht"}};
  for (const auto& k : cases) EXPECT_EQ(metaphone(k.word), k.key) << k.word;
}

// Doubled vowels shrink, "leer" to "ler", but rr is kept. The ch sound gets a capital C of its
// own, apart from the k in "Ciko".
TEST(Phonetic, SpanishKeys) {
  struct Case {
    const char* word;
    const char* key;
  } cases[] = {{"chico", "Ciko"},     {"llama", "yama"},       {"guerra", "gerra"}, {"cigüeña", "sigenya"},
               {"quiero", "kiero"},   {"xilófono", "ksilofono"}, {"perro", "perro"},  {"judge", "xudxe"},
               {"Hola", "ola"},       {"vaca", "baka"},        {"zapato", "sapato"}, {"leer", "ler"},
               {"123", ""},           {"examen", "eksamen"}};
  for (const auto& k : cases) EXPECT_EQ(es::phonetic(k.word), k.key) << k.word;
}

}  // namespace
}  // namespace larklex
