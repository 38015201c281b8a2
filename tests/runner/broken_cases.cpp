// Cases that end in every way a case can: run by isolated_main_test only.
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

TEST(Broken, Passes) { SUCCEED(); }
TEST(Broken, Fails) { EXPECT_EQ(1 + 1, 3) << "the sum the case wanted"; }
TEST(Broken, Aborts) { std::abort(); }
TEST(Broken, Hangs) {
  for (;;) pause();
}
TEST(Broken, QuitsEarly) { std::exit(0); }
TEST(Broken, DISABLED_Off) {}

// Leaks a block: LeakSanitizer's check in the child fails it in the sanitizer build.
int* volatile kept = nullptr;
TEST(Leaky, Leaks) {
  kept = new int[64];
  kept = nullptr;
}

}  // namespace
