#include "larklex/names.h"

#include <gtest/gtest.h>

namespace larklex {
namespace {

TEST(NameWords, NameLocalPartAndOrganisation) {
  const NamedAddress e[] = {{"Alpha-Beta O'Gamma", "alpha.ogamma@mail.harbour.co.uk"}};
  EXPECT_EQ(NameWords(e), (std::vector<std::string>{"alpha", "beta", "o'gamma", "ogamma", "harbour"}));
}

TEST(NameWords, ShortRepeatedAndNonWordsAreDropped) {
  const NamedAddress e[] = {
      {"", "jo@x.org"},                              // both words too short
      {"'Zoë' O\u2019Brien_3rd", "zoe99@example.com"},  // quotes trimmed, digits split
      {"ZOË", "zoe@co.uk"},                          // "co" is taken: only two labels
      {"Ann", "ann@mail.acme.gov.uk"},               // "acme" is under gov
  };
  EXPECT_EQ(NameWords(e),
            (std::vector<std::string>{"zoë", "o\u2019brien", "zoe", "example", "ann", "acme"}));
}

}  // namespace
}  // namespace larklex
