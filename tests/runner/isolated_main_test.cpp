// The main of the ISOLATED binaries, from the outside: isolated_broken run as a process, its exit
// status and what it prints.
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Outcome {
  int exit_status = -1;
  std::string output;  // stdout and stderr together
};

Outcome run_broken(const std::string& args, const std::string& env = "") {
  const std::string command = env + " '" + ISOLATED_BROKEN + "' " + args + " 2>&1";
  Outcome run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
  const int status = pclose(pipe);
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  return run;
}

void expect_lines(const Outcome& run, const std::vector<std::string>& present,
                  const std::vector<std::string>& absent) {
  for (const std::string& text : present) {
    EXPECT_NE(run.output.find(text), std::string::npos) << "missing: " << text;
  }
  for (const std::string& text : absent) {
    EXPECT_EQ(run.output.find(text), std::string::npos) << "unexpected: " << text;
  }
}

// Every broken case fails the run and is named with how it ended; the one that passes counts.
TEST(IsolatedMain, NamesEveryBrokenCaseAndHowItEnded) {
  const Outcome run = run_broken("--case_timeout=2 --gtest_filter=Broken.*");
  EXPECT_EQ(run.exit_status, 1);
  expect_lines(run,
               {"[ RUN      ] Broken.Passes", "[       OK ] Broken.Passes",
                "the sum the case wanted", "[  FAILED  ] Broken.Fails (",
                "[==========] 5 tests from 1 test suite ran.", "[  PASSED  ] 1 test.",
                "[  FAILED  ] 4 tests, listed below:\n[  FAILED  ] Broken.Fails\n",
                "[  FAILED  ] Broken.Aborts: killed by signal SIGABRT (Aborted)\n",
                "[  FAILED  ] Broken.Hangs: still running after 2 s: killed\n",
                "[  FAILED  ] Broken.QuitsEarly: ended before the case finished, exit status 0\n",
                " 4 FAILED TESTS", "YOU HAVE 1 DISABLED TEST"},
               {"Broken.DISABLED_Off"});
  if (HasFailure()) ADD_FAILURE() << "output:\n" << run.output;
}

// GoogleTest's flags choose the cases and shape the output as with its own main.
TEST(IsolatedMain, FlagsActAsWithGoogleTestsMain) {
  struct Case {
    std::string env;
    std::string args;
    int exit_status;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"", "--gtest_filter=Broken.Passes:Broken.Fails", 1,
       {"Note: Google Test filter = Broken.Passes:Broken.Fails", "[  PASSED  ] 1 test.",
        "[  FAILED  ] 1 test, listed below:\n[  FAILED  ] Broken.Fails\n"},
       {"Aborts", "Hangs"}},
      // Negative patterns, and the disabled case on request.
      {"", "--gtest_also_run_disabled_tests "
       "--gtest_filter=Broken.*-Broken.Fails:Broken.Aborts:Broken.Hangs:Broken.QuitsEarly",
       0, {"[       OK ] Broken.DISABLED_Off", "[  PASSED  ] 2 tests."}, {"FAILED"}},
      // A filter that selects nothing is no failure.
      {"", "--gtest_filter=Nothing.*", 0, {"0 tests from 0 test suites ran."}, {"FAILED"}},
      {"", "--gtest_list_tests", 0, {"Broken.\n  Passes\n  Fails\n  Aborts\n"}, {"[=========="}},
      {"", "--gtest_brief=1 --gtest_filter=Broken.Passes:Broken.Fails", 1,
       {"the sum the case wanted", "[  FAILED  ] Broken.Fails ("}, {"[ RUN      ]", "[       OK ]"}},
      {"", "--gtest_fail_fast --gtest_filter=Broken.Fails:Broken.Aborts", 1,
       {"1 test not run after the first failure"}, {"SIGABRT"}},
      {"", "--gtest_repeat=2 --gtest_filter=Broken.Passes:Broken.DISABLED_Off "
       "--gtest_also_run_disabled_tests",
       0, {"Repeating all tests (iteration 2)", "[  PASSED  ] 2 tests."}, {"FAILED"}},
      // GoogleTest refuses the shard variables: no case runs, and the run fails.
      {"GTEST_TOTAL_SHARDS=2 GTEST_SHARD_INDEX=5", "", 1,
       {"finding the selected cases failed (exit status 1); nothing ran"}, {"PASSED"}},
#if defined(__SANITIZE_ADDRESS__)
      // Each child runs LeakSanitizer's check before it ends.
      {"", "--gtest_filter=Leaky.*:Broken.Passes", 1,
       {"Direct leak of 256 byte", "[  FAILED  ] Leaky.Leaks: exit status 1 after the case passed\n"},
       {}},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env + " " + c.args);
    const Outcome run = run_broken("--case_timeout=60 " + c.args, c.env);
    EXPECT_EQ(run.exit_status, c.exit_status);
    expect_lines(run, c.present, c.absent);
    if (HasFailure()) {
      ADD_FAILURE() << "output:\n" << run.output;
      return;
    }
  }
}

}  // namespace
