/*
 * Builds test languages out of plain lists: each list is compressed to gzip and set on a copy of a
 * base language, held in a static store so that the returned reference lasts.
 */
#include "larklex_support.h"

#include <zlib.h>

#include <deque>
#include <mutex>

namespace larklex::testing {

std::vector<unsigned char> Gzip(std::string_view text) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound leaves enough room for the single Z_FINISH call below to complete the stream.
  std::vector<unsigned char> out(deflateBound(&zs, text.size()) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

namespace {

struct Owned {
  std::vector<unsigned char> words, tiers;
  Language lang;
};

}  // namespace

const Language& MakeLanguage(std::string_view words, std::string_view tiers, const Language& base) {
  static std::mutex mu;
  static std::deque<Owned> all;  // never moves its elements
  std::lock_guard lock(mu);
  auto& o = all.emplace_back();
  o.words = Gzip(words);
  o.tiers = Gzip(tiers);
  o.lang = base;
  o.lang.Code = "test";
  o.lang.Words = o.words;
  o.lang.Tiers = o.tiers;
  return o.lang;
}

}  // namespace larklex::testing
