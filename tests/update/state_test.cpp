/*
 * Pins down the stored form of the updater's state and how an offer is kept in the configuration.
 * Encoding is compared as exact text, decoding as a table of accepted and refused inputs, and the
 * offer is remembered and then forgotten on one and the same configuration.
 */
#include <gtest/gtest.h>

#include "update/update.h"

namespace lp::update {
namespace {

TEST(UpdateState, StoredRecordKeepsItsKeysInOrder) {
  EXPECT_EQ(EncodePersistedState({}), R"({"last_checked_unix":0,"dismissed_version":""})");
  EXPECT_EQ(EncodePersistedState({1767225600, "v0.2.0"}),
            R"({"last_checked_unix":1767225600,"dismissed_version":"v0.2.0"})");
  // A negative time and a pre-release tag must survive the round trip unchanged.
  PersistedState round{-5, "v1.0.0-rc.1"};
  EXPECT_EQ(DecodePersistedState(EncodePersistedState(round)), round);
}

TEST(UpdateState, ReadingTakesWhatParsesAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<PersistedState> want;
  } cases[] = {
      {"{}", PersistedState{}},
      {R"({"dismissed_version":"v2.0.0","last_checked_unix":42})", PersistedState{42, "v2.0.0"}},
      {R"({"last_checked_unix":7,"available_version":"v9.9.9","extra":{"a":1}})", PersistedState{7, ""}},
      {R"({"last_checked_unix":null,"dismissed_version":null})", PersistedState{}},
      {"", std::nullopt},
      {"not json", std::nullopt},
      {"[1,2]", std::nullopt},
      {"\"text\"", std::nullopt},
      {R"({"last_checked_unix":"42"})", std::nullopt},
      {R"({"last_checked_unix":1.5})", std::nullopt},
      {R"({"last_checked_unix":18446744073709551615})", std::nullopt},
      {R"({"dismissed_version":3})", std::nullopt},
      {R"({"last_checked_unix":1} trailing)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodePersistedState(c.text), c.want) << c.text;
}

TEST(UpdateState, OffersAreRememberedAndForgotten) {
  config::UpdatesConfig u;
  u.LastCheckedUnix = 100;
  u.DismissedVersion = "v0.1.5";
  ReleaseInfo r;
  r.Version = "v0.2.0";
  r.Summary = "Faster sync.";
  r.PublishedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1776000000));
  RememberOffer(u, r);
  EXPECT_EQ(u.AvailableVersion, "v0.2.0");
  EXPECT_EQ(u.AvailableSummary, "Faster sync.");
  EXPECT_EQ(u.AvailablePublished, 1776000000);
  // Remembering an offer leaves an earlier dismissal alone; forgetting clears it too.
  EXPECT_EQ(u.DismissedVersion, "v0.1.5");
  ForgetOffer(u);
  config::UpdatesConfig want;
  want.LastCheckedUnix = 100;
  // Comparing the whole struct also catches a field that the test does not name.
  EXPECT_EQ(u, want) << "only the check time and the settings stay";
}

}  // namespace
}  // namespace lp::update
