// Every case of an ISOLATED binary starts from the statics as loaded: each case here checks the
// counter's initial value, then changes it. Run in one process, the second case would fail.
#include <gtest/gtest.h>

namespace {

int counter = 7;

void check_and_change() {
  EXPECT_EQ(counter, 7) << "a case ran before this one in the same process";
  counter += 1;
}

TEST(Fresh, First) { check_and_change(); }
TEST(Fresh, Second) { check_and_change(); }

class FreshParam : public testing::TestWithParam<int> {};
TEST_P(FreshParam, Each) { check_and_change(); }
INSTANTIATE_TEST_SUITE_P(Twice, FreshParam, testing::Values(1, 2));

}  // namespace
