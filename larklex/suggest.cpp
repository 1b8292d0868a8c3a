/*
 * Finds and ranks corrections for a misspelled word. Suggest copies the personal words and calls
 * rank, which gathers candidates from one and two rounds of edits and from words with the same
 * phonetic key. Edits of the second round are tested by hash before they are built, so the hashes
 * made here must agree with filterHash. The candidates are then measured by edit distance and
 * adjusted by small bonuses and penalties, where a lower score is better. The dictionary's filter
 * and phonetic index are made once, on first use.
 */
#include <algorithm>
#include <unordered_set>

#include "base/utf8_trim.h"
#include "larklex/internal/dict.h"
#include "larklex/internal/text.h"
#include "larklex/larklex.h"

namespace larklex {

namespace {

// A word split into its characters' bytes, for building edits quickly.
struct Pieces {
  std::string Bytes;
  // Holds one entry more than there are characters, so the end of character i is the start of i +
  // 1. An empty word has the single entry 0.
  std::vector<std::size_t> Offs;  // start of each character, then the end

  explicit Pieces(std::string_view w) : Bytes(w) {
    for (std::size_t i = 0; i < w.size();) {
      Offs.push_back(i);
      text::Decode(w, i);
    }
    Offs.push_back(w.size());
  }
  std::size_t size() const { return Offs.size() - 1; }
  // The views returned here and below point into Bytes and are good only while this object lives.
  std::string_view upTo(std::size_t i) const { return {Bytes.data(), Offs[i]}; }
  std::string_view from(std::size_t i) const { return std::string_view(Bytes).substr(Offs[i]); }
  std::string_view at(std::size_t i) const {
    return std::string_view(Bytes).substr(Offs[i], Offs[i + 1] - Offs[i]);
  }
};

std::vector<std::string> alphabetPieces(std::string_view alphabet) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < alphabet.size();) {
    const std::size_t at = i;
    text::Decode(alphabet, i);
    out.emplace_back(alphabet.substr(at, i - at));
  }
  return out;
}

// Calls f with every string one edit away from w (see edits).
template <class F>
void forEachEdit(const Pieces& w, const std::vector<std::string>& alphabet, std::string& buf, F&& f) {
  const std::size_t m = w.size();
  auto emit = [&](std::string_view a, std::string_view b, std::string_view c) {
    buf.assign(a).append(b).append(c);
    f(std::string_view(buf));
  };
  // The index runs to m inclusive so that letters are also inserted after the last character.
  for (std::size_t i = 0; i <= m; ++i) {
    if (i < m) emit(w.upTo(i), w.from(i + 1), {});
    if (i + 1 < m) {
      buf.assign(w.upTo(i)).append(w.at(i + 1)).append(w.at(i)).append(w.from(i + 2));
      f(std::string_view(buf));
    }
    for (const auto& a : alphabet) {
      if (i < m && a != w.at(i)) emit(w.upTo(i), a, w.from(i + 1));
      emit(w.upTo(i), a, w.from(i));
    }
  }
}

// Polynomial hashes of byte strings: the hash of a + b is made from the
// hashes of a and b, so the hash of an edit comes from its parts' hashes
// without building the edit.
constexpr std::uint64_t kBase = 0x100000001b3ull;
// Bounds the exponents, which are byte lengths. Words under 64 bytes with one added character stay
// far below it.
constexpr std::size_t kMaxPow = 512;

const std::uint64_t* powers() {
  // Built on the first call and shared from then on; initialisation of a local static is
  // thread-safe. The products wrap modulo 2^64, which the hash relies on throughout.
  static const auto table = [] {
    std::vector<std::uint64_t> p(kMaxPow);
    p[0] = 1;
    for (std::size_t i = 1; i < kMaxPow; ++i) p[i] = p[i - 1] * kBase;
    return p;
  }();
  return table.data();
}

std::uint64_t polyHash(std::string_view s) {
  std::uint64_t h = 0;
  // The added 1 makes a zero byte count, so it doesn't hash like the empty string. Joining follows
  // from this form: hash(a + b) is hash(a) * kBase^len(b) + hash(b), with the length in bytes.
  for (unsigned char c : s) h = h * kBase + c + 1;
  return h;
}

// Three parallel lists: the same index gives a letter's bytes, its code point and its hash.
struct Alphabet {
  std::vector<std::string> Pieces;
  std::vector<char32_t> Runes;
  std::vector<std::uint64_t> Hashes;
};

Alphabet makeAlphabet(std::string_view alphabet) {
  Alphabet a;
  a.Pieces = alphabetPieces(alphabet);
  for (const auto& p : a.Pieces) {
    std::size_t i = 0;
    a.Runes.push_back(text::Decode(p, i));
    a.Hashes.push_back(polyHash(p));
  }
  return a;
}

// Calls test(hash, build) for every string one edit away from w, in the
// order of forEachEdit: hash is filterHash of the edit, and build(buf)
// writes the edit into buf. Words of up to kMaxPow / 8 bytes.
template <class F>
void forEachEditHash(const Pieces& w, const Alphabet& alpha, F&& test) {
  const std::uint64_t* pw = powers();
  const std::size_t m = w.size();
  const std::size_t n = w.Bytes.size();
  // For character k, ph is the hash of all before it, sh the hash from it to the end, and ch its
  // own; sl and cl are the byte lengths that go with sh and ch. Entry m of ph, sh and sl is used
  // too, so a word may have at most 63 characters.
  std::uint64_t ph[64], sh[64], ch[64];
  std::size_t sl[64], cl[64];
  char32_t rune[64];
  ph[0] = 0;
  for (std::size_t k = 0; k < m; ++k) {
    const auto piece = w.at(k);
    ch[k] = polyHash(piece);
    cl[k] = piece.size();
    std::size_t at = 0;
    rune[k] = text::Decode(piece, at);
    ph[k + 1] = ph[k] * pw[cl[k]] + ch[k];
  }
  sh[m] = 0, sl[m] = 0;
  // Runs backwards because each suffix is its first character joined to the suffix after it.
  for (std::size_t k = m; k-- > 0;) {
    sl[k] = n - w.Offs[k];
    sh[k] = ch[k] * pw[sl[k + 1]] + sh[k + 1];
  }
  for (std::size_t i = 0; i <= m; ++i) {
    if (i < m) {
      // The prefix is shifted by the bytes that follow and the suffix added. For "cat" with i = 1
      // this is ph[1] * kBase + sh[2], the hash of "ct". The build function captures by reference,
      // so test must call it before returning.
      test(text::Mix(ph[i] * pw[sl[i + 1]] + sh[i + 1]),
           [&](std::string& b) { b.assign(w.upTo(i)).append(w.from(i + 1)); });
    }
    if (i + 1 < m) {
      // The two characters in swapped order: the second is shifted by the byte length of the
      // first.
      const std::uint64_t mid = ch[i + 1] * pw[cl[i]] + ch[i];
      test(text::Mix((ph[i] * pw[cl[i] + cl[i + 1]] + mid) * pw[sl[i + 2]] + sh[i + 2]), [&](std::string& b) {
        b.assign(w.upTo(i)).append(w.at(i + 1)).append(w.at(i)).append(w.from(i + 2));
      });
    }
    for (std::size_t a = 0; a < alpha.Pieces.size(); ++a) {
      const auto& piece = alpha.Pieces[a];
      const std::uint64_t head = ph[i] * pw[piece.size()] + alpha.Hashes[a];
      if (i < m && alpha.Runes[a] != rune[i]) {
        test(text::Mix(head * pw[sl[i + 1]] + sh[i + 1]),
             [&](std::string& b) { b.assign(w.upTo(i)).append(piece).append(w.from(i + 1)); });
      }
      test(text::Mix(head * pw[sl[i]] + sh[i]),
           [&](std::string& b) { b.assign(w.upTo(i)).append(piece).append(w.from(i)); });
    }
  }
}

// True if one swap of two adjacent characters turns r into cr. A distance of 1 with equal lengths
// could also be a replaced letter, so the first mismatch and the rest are checked.
bool isTransposition(std::u32string_view r, std::u32string_view cr, int d) {
  if (d != 1 || r.size() != cr.size()) return false;
  std::size_t i = 0;
  while (i < r.size() && r[i] == cr[i]) ++i;
  if (i + 1 >= r.size()) return false;
  return r[i] == cr[i + 1] && r[i + 1] == cr[i] && r.substr(i + 2) == cr.substr(i + 2);
}

// True if the words differ in one character and the one in cr lies beside the one in r on the
// keyboard.
bool isNeighbourSlip(const Neighbours& nb, std::u32string_view r, std::u32string_view cr, int d) {
  if (d != 1 || r.size() != cr.size()) return false;
  std::size_t i = 0;
  while (i < r.size() && r[i] == cr[i]) ++i;
  if (i >= r.size() || r.substr(i + 1) != cr.substr(i + 1)) return false;
  const auto it = nb.find(r[i]);
  return it != nb.end() && it->second.contains(cr[i]);
}

// Works in both directions, for a letter wrongly doubled or wrongly single. For "leter" and
// "letter" the second t at i = 3 is left out: "let" and "er" match on both sides.
bool isDoubledLetterFix(std::u32string_view r, std::u32string_view cr) {
  const auto& longer = r.size() > cr.size() ? r : cr;
  const auto& shorter = r.size() > cr.size() ? cr : r;
  if (longer.size() != shorter.size() + 1) return false;
  for (std::size_t i = 1; i < longer.size(); ++i) {
    if (longer[i] != longer[i - 1]) continue;
    if (longer.substr(0, i) == shorter.substr(0, i) && longer.substr(i + 1) == shorter.substr(i)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> edits(std::string_view word, std::string_view alphabet) {
  std::vector<std::string> out;
  std::string buf;
  forEachEdit(Pieces(word), alphabetPieces(alphabet), buf,
              [&](std::string_view e) { out.emplace_back(e); });
  return out;
}

// Counts insertions, deletions, replacements and swaps of neighbours, each as 1. A swapped pair
// isn't edited again, so "ca" to "abc" is 3, not 2. Three rows are enough because a swap looks
// back only two.
int editDistance(std::u32string_view a, std::u32string_view b) {
  const std::size_t m = b.size();
  std::vector<int> prev2(m + 1), prev(m + 1), cur(m + 1);
  for (std::size_t j = 0; j <= m; ++j) prev[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= m; ++j) {
      const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      int v = std::min({prev[j - 1] + cost, cur[j - 1] + 1, prev[j] + 1});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        v = std::min(v, prev2[j - 2] + 1);
      }
      cur[j] = v;
    }
    // Rotates the rows: the last becomes the one before last, the current becomes the last, and
    // the oldest is reused for writing. The answer is therefore in prev after the loop, also when
    // a is empty.
    std::swap(prev2, prev);
    std::swap(prev, cur);
  }
  return prev[m];
}

// The rows are taken from top to bottom. Each key is linked to the next one in its row and to
// those at positions p - 1 to p + 1 in the row below. Links go both ways, so looking right and
// down covers left and up.
Neighbours keyNeighbours(std::span<const std::string_view> rows) {
  Neighbours nb;
  auto link = [&](char32_t x, char32_t y) {
    nb[x].insert(y);
    nb[y].insert(x);
  };
  std::vector<std::u32string> keys;
  for (auto row : rows) keys.push_back(text::Runes(row));
  for (std::size_t r = 0; r < keys.size(); ++r) {
    const auto& row = keys[r];
    for (std::size_t p = 0; p < row.size(); ++p) {
      if (p + 1 < row.size()) link(row[p], row[p + 1]);
      if (r + 1 == keys.size()) continue;
      const auto& next = keys[r + 1];
      // The start is set apart for p = 0 because p - 1 would wrap around in an unsigned type.
      for (std::size_t q = p == 0 ? 0 : p - 1; q <= p + 1 && q < next.size(); ++q) link(row[p], next[q]);
    }
  }
  return nb;
}

// Mixing comes last because mixed hashes can't be joined. forEachEditHash applies the same Mix to
// its joined hashes.
std::uint64_t filterHash(std::string_view s) { return text::Mix(polyHash(s)); }

void Dict::prepare() const {
  // Many threads may ask at once; one builds and the others wait for it. The filter is made even
  // for a language without phonetic keys, since rank needs it.
  std::call_once(PhonOnce, [this] {
    Filter.build(Lower);
    if (Lang->Phonetic == nullptr) return;
    Phon.reserve(Lower.size());
    const auto& slots = Lower.slots();
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].Len == 0) continue;
      const std::string key = Lang->Phonetic(Lower.key(slots[i]));
      // Stores the slot's index, not the word, so the slots of Lower must stay where they are from
      // here on.
      if (!key.empty()) Phon.emplace_back(text::Hash(key), static_cast<std::uint32_t>(i));
    }
    std::sort(Phon.begin(), Phon.end());
  });
}

std::vector<std::string_view> Dict::phoneticBucket(std::string_view key) const {
  prepare();
  std::vector<std::string_view> out;
  const std::uint64_t h = text::Hash(key);
  // Index 0 makes this the smallest pair with hash h, so the search lands on the first word of the
  // bucket. Keys are compared by hash only; rank compares the real key again before giving its
  // bonus.
  auto it = std::lower_bound(Phon.begin(), Phon.end(), std::pair<std::uint64_t, std::uint32_t>{h, 0});
  for (; it != Phon.end() && it->first == h; ++it) out.push_back(Lower.key(Lower.slots()[it->second]));
  return out;
}

std::vector<Scored> rank(const Dict& d, const WordSet& personal, std::string_view word) {
  const std::string u = text::Normalize(word);
  const std::string l = text::Lower(u);
  // A word of nothing but white space has nothing to correct.
  if (lp::TrimSpaceView(l).empty()) return {};
  d.prepare();
  const Language& lang = *d.Lang;
  const std::u32string r = text::Runes(l);
  // Every candidate is a listed or personal word and must be within three
  // edits, so a word more than three characters longer than the longest of
  // them has none (and a pasted run of letters costs nothing).
  std::size_t longest = d.Longest;
  // This size is in bytes, which is at least the number of characters, so the limit can only be
  // too generous.
  for (const auto& p : personal) longest = std::max(longest, p.size());
  if (r.size() > longest + 3) return {};
  // Candidates that are words. The distance-2 edits are hundreds of
  // thousands: a filter over the words' hashes turns away nearly all of
  // them before any is built, the table answers for the few let through.
  WordSet cands;
  std::unordered_set<std::uint64_t> personalHashes;
  for (const auto& p : personal) personalHashes.insert(filterHash(p));
  auto add = [&](std::string_view e) {
    if (d.Lower.find(e) != nullptr || personal.contains(e)) {
      if (!cands.contains(e)) cands.emplace(e);
    }
  };
  const Alphabet alpha = makeAlphabet(lang.Alphabet);
  std::string buf;
  // Collecting the first round in a set removes its duplicates, so no edit is expanded twice.
  WordSet first;
  forEachEdit(Pieces(l), alpha.Pieces, buf, [&](std::string_view e) {
    if (!first.contains(e)) first.emplace(e);
  });
  std::string edit;
  for (const auto& e : first) {
    add(e);
    // Longer words get only the first round, as the second grows with the square of the length.
    if (r.size() > 18) continue;
    const Pieces pe(e);
    // Too long for the fixed arrays of forEachEditHash, so the edits are built and looked up one
    // by one.
    if (pe.Bytes.size() >= kMaxPow / 8 || pe.size() >= 63) {
      forEachEdit(pe, alpha.Pieces, edit, add);
      continue;
    }
    forEachEditHash(pe, alpha, [&](std::uint64_t h, auto&& build) {
      // The filter can let through a string that isn't a word; add() makes the real check.
      if (d.Filter.mayHold(h) || (!personalHashes.empty() && personalHashes.contains(h))) {
        build(edit);
        add(edit);
      }
    });
  }
  const std::string k = lang.Phonetic ? lang.Phonetic(l) : std::string();
  if (!k.empty()) {
    for (auto w : d.phoneticBucket(k)) cands.emplace(w);
  }
  // Undoing an edit in the second round brings back the word itself.
  cands.erase(l);

  const bool allLower = u == l;
  std::vector<Scored> found;
  for (const auto& c : cands) {
    std::string show;
    if (const auto* e = d.Lower.find(c)) {
      show = d.Lower.value(*e);
    } else if (personal.contains(c)) {
      show = c;
    } else {
      continue;
    }
    const std::u32string cr = text::Runes(c);
    const int dist = editDistance(r, cr);
    // Phonetic matches come in at any distance and are cut here.
    if (dist > 3) continue;
    double score = dist;
    if (isTransposition(r, cr, dist)) {
      score -= 0.5;
    } else if (dist == 1 && cr.size() == r.size() + 1) {
      score -= 0.15;
    } else if (isNeighbourSlip(d.Neighbours, r, cr, dist)) {
      score -= 0.1;
    }
    // Comes on top of the bonuses above: "leter" to "letter" scores 1 - 0.15 - 0.25 = 0.6 before
    // sound and tier are counted.
    if (isDoubledLetterFix(r, cr)) score -= 0.25;
    if (!k.empty() && lang.Phonetic(c) == k) score -= dist < 2 ? 0.15 : 0.4;
    const int t = d.tierOf(c);
    // Tier 1 adds nothing and tier 2 adds 0.12. Tier 0 is treated as 5 and adds 0.48.
    score += ((t == 0 ? 5 : t) - 1) * 0.12;
    // A word typed in lower case is less likely meant as one listed with capitals.
    if (allLower && show != c) score += 0.3;
    if (cr.empty() || cr[0] != r[0]) score += 0.15;
    found.push_back(Scored{std::move(show), score});
  }
  // Equal scores are ordered by spelling, because the order of the candidate set isn't fixed.
  std::sort(found.begin(), found.end(), [](const Scored& a, const Scored& b) {
    return a.Score != b.Score ? a.Score < b.Score : a.W < b.W;
  });
  return found;
}

std::vector<std::string> Checker::Suggest(std::string_view word, int n) const {
  if (n < 1) return {};
  WordSet personal;
  {
    std::shared_lock lock(mu_);
    // Copied under the lock so that the slow ranking runs without holding it.
    personal = personal_;
  }
  const auto found = rank(*d_, personal, word);
  const std::string u = text::Normalize(word);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < found.size() && out.size() < static_cast<std::size_t>(n); ++i) {
    out.push_back(matchCase(u, found[i].W));
  }
  return out;
}

}  // namespace larklex
