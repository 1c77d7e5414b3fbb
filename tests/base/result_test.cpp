/*
 * Tests Error, Result and Status. Wrapping an error prefixes its message, keeps the inner kind and
 * links each cause. The assign-or-return and return-if-error macros pass a failure up early, and
 * using the wrong accessor aborts in debug builds.
 */
#include "base/result.h"

#include <gtest/gtest.h>

using namespace korvo::base;

TEST(Error, WrapKeepsKindAndCause) {
  Error plain("no kind");
  EXPECT_EQ(plain.kind(), ErrorKind::kOther);
  EXPECT_EQ(plain.cause(), nullptr);
  Error inner(ErrorKind::kNotFound, "open x: No such file or directory");
  // The two Wrap layers make a chain of three errors, and outer still answers Is with the inner
  // error's kind.
  Error outer = Error::Wrap("scan", Error::Wrap("deps", inner));
  EXPECT_EQ(outer.message(), "scan: deps: open x: No such file or directory");
  EXPECT_TRUE(outer.Is(ErrorKind::kNotFound));
  ASSERT_NE(outer.cause(), nullptr);
  ASSERT_NE(outer.cause()->cause(), nullptr);
  EXPECT_EQ(outer.cause()->cause()->message(), inner.message());
}

namespace {

Result<int> Half(int n) {
  if (n % 2 != 0) return Error(ErrorKind::kInvalid, "odd");
  return n / 2;
}

Result<int> Quarter(int n) {
  // For 12 this gives 6 and then 3. For 6, Half(6) gives 3, Half(3) fails with kInvalid, and the
  // macro returns that error from Quarter.
  KORVO_ASSIGN_OR_RETURN(int half, Half(n));
  KORVO_ASSIGN_OR_RETURN(int quarter, Half(half));
  return quarter;
}

Status Check(int n) {
  KORVO_RETURN_IF_ERROR(Quarter(n).ok() ? Status::Ok() : Status(Error("not a multiple of four")));
  return Status::Ok();
}

}  // namespace

TEST(Result, EarlyReturnHelpers) {
  EXPECT_EQ(*Quarter(12), 3);
  ASSERT_FALSE(Quarter(6).ok());
  EXPECT_EQ(Quarter(6).error().kind(), ErrorKind::kInvalid);
  EXPECT_TRUE(Check(8).ok());
  EXPECT_EQ(Check(6).error().message(), "not a multiple of four");
}

TEST(ResultDeathTest, MisuseIsCaughtInDebugBuilds) {
#ifdef NDEBUG
  GTEST_SKIP() << "checked in debug builds only";
#else
  Result<std::string> failed = Error(ErrorKind::kNotFound, "missing thing");
  // Each wrong-side access must end the process with the message shown; EXPECT_DEATH matches it
  // against the output of the dying child.
  EXPECT_DEATH((void)failed.value(), "value of a failed Result: missing thing");
  EXPECT_DEATH((void)failed->size(), "value of a failed Result");
  Result<int> fine = 1;
  EXPECT_DEATH((void)fine.error(), "error of a successful Result");
  // A default-constructed Status is a success, so asking for its error is misuse.
  Status ok;
  EXPECT_DEATH((void)ok.error(), "error of a successful Status");
#endif
}
