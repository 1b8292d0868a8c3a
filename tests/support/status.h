// Assertions on Result and Status that print the error's text on failure
// (a bare ASSERT_TRUE(call()) prints only "false"), and a matcher for an
// error's kind.
//
//   ASSERT_OK(db->SaveDraft(d));
//   EXPECT_THAT(db->GetDraft(7), FailsWith(db::kDraftNotFound));
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <expected>

#include "base/error.h"

namespace lp::test {

template <class T>
::testing::AssertionResult IsOk(const std::expected<T, Error>& r) {
  if (r) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "error: " << r.error().text();
}

MATCHER_P(FailsWithKindAt, kind, std::string("fails with \"") + kind->Text + "\"") {
  if (arg) {
    *result_listener << "succeeded";
    return false;
  }
  *result_listener << "error: " << arg.error().text();
  return arg.error().Is(*kind);
}

// Matches a failed Result/Status whose error (or a cause) has the kind.
inline auto FailsWith(const ErrorKind& kind) { return FailsWithKindAt(&kind); }

}  // namespace lp::test

#define EXPECT_OK(expr) EXPECT_TRUE(::lp::test::IsOk(expr))
#define ASSERT_OK(expr) ASSERT_TRUE(::lp::test::IsOk(expr))
