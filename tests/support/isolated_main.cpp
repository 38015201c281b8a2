// The GoogleTest main of the binaries that link the firmware itself: every selected case runs in
// a child forked from this process before any case has run, so each case starts with the
// firmware's statics as they were loaded, as if it had a process of its own, at the cost of a
// fork instead of an exec and a dynamic link.
//
// GoogleTest itself decides which cases run: a first child applies the flags (filter, negative
// patterns, disabled cases, sharding) and hands back the full names of the selected cases; each
// case then runs in a child whose filter is exactly its name. Listing, help, no case or a single
// case selected, and the death-test subprocesses run in this process as with GoogleTest's own
// main: nothing has run before them. The children print GoogleTest's per-case lines (only the
// failures with --gtest_brief=1); this process prints the summary and names every case that
// failed, crashed (the signal), ended before finishing, or was still running after
// --case_timeout=SECONDS (300 by default, 0 for none). --gtest_repeat, --gtest_shuffle and
// --gtest_fail_fast act on the sequence of children. --gtest_output writes one report per child:
// give it a directory ("xml:dir/") to keep them all.
//
// Children end with _exit, so that this process's atexit work and buffers stay its own. Built
// with AddressSanitizer, a child runs LeakSanitizer's check itself before it ends (a case's leak
// fails it, as it did when each case had its process).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

bool g_color = false;

void print_tag(const char* color, const char* tag) {
  if (g_color) {
    std::printf("\033[0;%sm%s\033[m ", color, tag);
  } else {
    std::printf("%s ", tag);
  }
}
constexpr const char* kGreen = "32";
constexpr const char* kRed = "31";

// GoogleTest's --gtest_color: "auto" colours a terminal that understands it.
bool use_color() {
  const std::string flag = GTEST_FLAG_GET(color);
  if (flag == "auto") {
    const char* term = std::getenv("TERM");
    return isatty(STDOUT_FILENO) && term != nullptr && std::string_view(term) != "dumb";
  }
  return flag == "yes" || flag == "true" || flag == "t" || flag == "1";
}

std::string plural(int n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

std::string full_name(const testing::TestInfo& info) {
  return std::string(info.test_suite_name()) + "." + info.name();
}

// The per-case lines of GoogleTest's printers, in a child that runs one case: no banners.
class CasePrinter : public testing::EmptyTestEventListener {
 public:
  explicit CasePrinter(bool brief) : brief_(brief) {}

  void OnTestStart(const testing::TestInfo& info) override {
    if (brief_) return;
    print_tag(kGreen, "[ RUN      ]");
    std::printf("%s\n", full_name(info).c_str());
    std::fflush(stdout);
  }

  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (result.type() == testing::TestPartResult::kSuccess) return;
    const std::string file = result.file_name() ? result.file_name() : "unknown file";
    const std::string line = result.line_number() >= 0 ? std::to_string(result.line_number()) + ":" : "";
    std::printf("%s:%s %s\n%s\n", file.c_str(), line.c_str(),
                result.skipped() ? "Skipped" : "Failure", result.message());
    std::fflush(stdout);
  }

  void OnTestEnd(const testing::TestInfo& info) override {
    const testing::TestResult& result = *info.result();
    if (result.Failed()) {
      print_tag(kRed, "[  FAILED  ]");
    } else if (brief_) {
      return;
    } else if (result.Skipped()) {
      print_tag(kGreen, "[  SKIPPED ]");
    } else {
      print_tag(kGreen, "[       OK ]");
    }
    std::printf("%s", full_name(info).c_str());
    if (result.Failed() && info.value_param() != nullptr) {
      std::printf(", where GetParam() = %s", info.value_param());
    } else if (result.Failed() && info.type_param() != nullptr) {
      std::printf(", where TypeParam = %s", info.type_param());
    }
    if (GTEST_FLAG_GET(print_time)) {
      std::printf(" (%lld ms)", static_cast<long long>(result.elapsed_time()));
    }
    std::printf("\n");
    std::fflush(stdout);
  }

 private:
  bool brief_;
};

// How a child ended, and what it wrote into its pipe.
struct Ended {
  std::string output;
  int status = 0;
  bool timed_out = false;
};

void read_into(int fd, std::string& out, bool& open) {
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) {
    out.append(buffer, static_cast<size_t>(got));
  } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
    open = false;
  }
}

// Runs body(pipe's write end) in a child forked from this process; the child's result is its
// exit status. Collects what the child writes into the pipe until it ends; after timeout_s
// seconds (0: never) it is killed.
template <typename Body>
Ended run_child(Body body, int timeout_s) {
  int fds[2];
  if (pipe(fds) != 0) {
    std::perror("isolated main: pipe");
    std::exit(1);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("isolated main: fork");
    std::exit(1);
  }
  if (pid == 0) {
    close(fds[0]);
    const int code = body(fds[1]);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
  }
  close(fds[1]);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  // The pidfd turns readable when the child ends; without one, look every 10 ms.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
  Ended ended;
  bool open = true;
  for (;;) {
    if (waitpid(pid, &ended.status, WNOHANG) == pid) break;
    int wait_ms = -1;
    if (timeout_s > 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &ended.status, 0);
        ended.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    if (pidfd < 0) wait_ms = wait_ms < 0 ? 10 : std::min(wait_ms, 10);
    pollfd watch[2] = {{open ? fds[0] : -1, POLLIN, 0}, {pidfd, POLLIN, 0}};
    if (poll(watch, 2, wait_ms) > 0 && watch[0].revents != 0) read_into(fds[0], ended.output, open);
  }
  // What is left in the pipe (a process the child started may still hold its other end).
  while (open) read_into(fds[0], ended.output, open);
  if (pidfd >= 0) close(pidfd);
  close(fds[0]);
  return ended;
}

void write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// First child: GoogleTest applies the flags as for a listing (nothing runs, nothing printed);
// the selected cases' full names go into the pipe, one a line, after a line with the number of
// disabled cases the filter matched.
int list_selected(int out) {
  GTEST_FLAG_SET(list_tests, true);
  GTEST_FLAG_SET(output, "");
  const int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0) return 2;
  if (RUN_ALL_TESTS() != 0) return 1;
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  std::string text = std::to_string(unit.reportable_disabled_test_count()) + "\n";
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const testing::TestInfo& info = *suite.GetTestInfo(t);
      if (info.should_run()) text += full_name(info) + "\n";
    }
  }
  write_all(out, text);
  return 0;
}

// A case's child: runs exactly that case and writes "<cases run> <cases skipped> <failed>" into
// the pipe once GoogleTest is done, so that a child ending early never passes for a finished one.
int run_case(const std::string& name, int seed, int out) {
  // The listing has applied the sharding; here the one case always runs.
  unsetenv("GTEST_TOTAL_SHARDS");
  unsetenv("GTEST_SHARD_INDEX");
  GTEST_FLAG_SET(filter, name);
  GTEST_FLAG_SET(repeat, 1);
  GTEST_FLAG_SET(shuffle, false);
  GTEST_FLAG_SET(random_seed, seed);
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  delete listeners.Release(listeners.default_result_printer());
  listeners.Append(new CasePrinter(GTEST_FLAG_GET(brief)));
  const int code = RUN_ALL_TESTS();
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  write_all(out, std::to_string(unit.test_to_run_count()) + " " +
                     std::to_string(unit.skipped_test_count()) + " " +
                     std::to_string(unit.Failed() ? 1 : 0) + "\n");
#if defined(__SANITIZE_ADDRESS__)
  std::fflush(stdout);
  __lsan_do_leak_check();
#endif
  return code;
}

std::string signal_text(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  std::string text = abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
  return text + " (" + strsignal(sig) + ")";
}

// How a child ended when it did not exit by itself; empty when it did.
std::string abnormal_end(const Ended& ended, int timeout_s) {
  if (ended.timed_out) return "still running after " + std::to_string(timeout_s) + " s: killed";
  if (WIFSIGNALED(ended.status)) return "killed by signal " + signal_text(WTERMSIG(ended.status));
  return "";
}

// Empty when the child ran its case to the end and passed or failed as GoogleTest says;
// otherwise how it ended.
std::string how_it_ended(const Ended& ended, int timeout_s, bool& skipped) {
  skipped = false;
  if (std::string how = abnormal_end(ended, timeout_s); !how.empty()) return how;
  const int code = WEXITSTATUS(ended.status);
  int ran = 0;
  int skips = 0;
  int failed = 0;
  if (std::sscanf(ended.output.c_str(), "%d %d %d", &ran, &skips, &failed) != 3) {
    return "ended before the case finished, exit status " + std::to_string(code);
  }
  if (ran != 1) return "ran " + std::to_string(ran) + " cases instead of this one";
  // After the case: a sanitizer's check at the end (leaks) exits with its own status.
  if (code != failed) {
    return "exit status " + std::to_string(code) + " after the case " + (failed ? "failed" : "passed");
  }
  skipped = !failed && skips > 0;
  return "";
}

// The flags for which GoogleTest's own main does all there is to do: it has printed its help
// (for --help and for an unknown --gtest_ flag, which stay on the command line) or lists.
bool pass_through(int argc, char** argv) {
  if (GTEST_FLAG_GET(list_tests)) return true;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help") return true;
    for (std::string_view dashes : {"--", "-", "/"}) {
      if (!arg.starts_with(dashes)) continue;
      const std::string_view flag = arg.substr(dashes.size());
      if (!flag.starts_with("gtest_internal_") &&
          (flag.starts_with("gtest_") || flag.starts_with("gtest-"))) {
        return true;
      }
      break;
    }
  }
  return false;
}

// --case_timeout=SECONDS, taken off the command line.
int take_case_timeout(int& argc, char** argv) {
  int timeout_s = 300;
  constexpr std::string_view kFlag = "--case_timeout=";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!arg.starts_with(kFlag)) continue;
    timeout_s = std::atoi(argv[i] + kFlag.size());
    std::copy(argv + i + 1, argv + argc + 1, argv + i);
    --argc;
    --i;
  }
  return timeout_s;
}

struct Failure {
  std::string name;
  std::string how;
};

}  // namespace

int main(int argc, char** argv) {
  const int timeout_s = take_case_timeout(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  if (pass_through(argc, argv)) return RUN_ALL_TESTS();
  g_color = use_color();

  const Ended listing = run_child(list_selected, timeout_s);
  std::string how = abnormal_end(listing, timeout_s);
  if (how.empty() && WEXITSTATUS(listing.status) != 0) {
    how = "exit status " + std::to_string(WEXITSTATUS(listing.status));
  }
  if (!how.empty()) {
    std::fprintf(stderr, "isolated main: finding the selected cases failed (%s); nothing ran\n",
                 how.c_str());
    return 1;
  }
  std::vector<std::string> cases;
  int disabled = 0;
  {
    size_t at = listing.output.find('\n');
    disabled = std::atoi(listing.output.substr(0, at).c_str());
    while (at != std::string::npos && at + 1 < listing.output.size()) {
      const size_t end = listing.output.find('\n', at + 1);
      cases.push_back(listing.output.substr(at + 1, end - at - 1));
      at = end;
    }
  }
  const int repeat = GTEST_FLAG_GET(repeat);
  // Nothing has run in this process yet: one case (once) needs no child of its own.
  if (cases.empty() || (cases.size() == 1 && repeat == 1)) return RUN_ALL_TESTS();

  std::set<std::string> suites;
  for (const std::string& name : cases) suites.insert(name.substr(0, name.rfind('.')));
  int seed = GTEST_FLAG_GET(random_seed);
  if (seed <= 0) seed = static_cast<int>(std::time(nullptr) % 99999) + 1;
  const std::string filter = GTEST_FLAG_GET(filter);

  bool failed_any = false;
  for (int iteration = 0; repeat < 0 || iteration < repeat; ++iteration) {
    if (repeat != 1) std::printf("\nRepeating all tests (iteration %d) . . .\n\n", iteration + 1);
    if (filter != "*") std::printf("Note: Google Test filter = %s\n", filter.c_str());
    if (GTEST_FLAG_GET(shuffle)) {
      std::printf("Note: Randomizing tests' orders with a seed of %d .\n", seed);
      std::mt19937 random(static_cast<unsigned>(seed));
      std::shuffle(cases.begin(), cases.end(), random);
    }
    print_tag(kGreen, "[==========]");
    std::printf("Running %s from %s, each in a process of its own.\n",
                plural(static_cast<int>(cases.size()), "test").c_str(),
                plural(static_cast<int>(suites.size()), "test suite").c_str());

    const auto start = Clock::now();
    int ran = 0;
    int passed = 0;
    std::vector<std::string> skipped;
    std::vector<Failure> failures;
    for (const std::string& name : cases) {
      if (GTEST_FLAG_GET(fail_fast) && !failures.empty()) break;
      const Ended ended =
          run_child([&](int out) { return run_case(name, seed, out); }, timeout_s);
      ++ran;
      bool was_skipped = false;
      std::string how = how_it_ended(ended, timeout_s, was_skipped);
      if (!how.empty()) {
        print_tag(kRed, "[  FAILED  ]");
        std::printf("%s: %s\n", name.c_str(), how.c_str());
        failures.push_back({name, how});
      } else if (WEXITSTATUS(ended.status) != 0) {
        failures.push_back({name, ""});
      } else if (was_skipped) {
        skipped.push_back(name);
      } else {
        ++passed;
      }
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();

    print_tag(kGreen, "[==========]");
    std::printf("%s from %s ran.", plural(ran, "test").c_str(),
                plural(static_cast<int>(suites.size()), "test suite").c_str());
    if (GTEST_FLAG_GET(print_time)) std::printf(" (%lld ms total)", static_cast<long long>(ms));
    std::printf("\n");
    print_tag(kGreen, "[  PASSED  ]");
    std::printf("%s.\n", plural(passed, "test").c_str());
    if (!skipped.empty()) {
      print_tag(kGreen, "[  SKIPPED ]");
      std::printf("%s, listed below:\n", plural(static_cast<int>(skipped.size()), "test").c_str());
      for (const std::string& name : skipped) {
        print_tag(kGreen, "[  SKIPPED ]");
        std::printf("%s\n", name.c_str());
      }
    }
    if (ran < static_cast<int>(cases.size())) {
      std::printf("%s not run after the first failure (--gtest_fail_fast).\n",
                  plural(static_cast<int>(cases.size()) - ran, "test").c_str());
    }
    if (!failures.empty()) {
      failed_any = true;
      print_tag(kRed, "[  FAILED  ]");
      std::printf("%s, listed below:\n", plural(static_cast<int>(failures.size()), "test").c_str());
      for (const Failure& failure : failures) {
        print_tag(kRed, "[  FAILED  ]");
        std::printf("%s%s%s\n", failure.name.c_str(), failure.how.empty() ? "" : ": ",
                    failure.how.c_str());
      }
      std::printf("\n%2d FAILED %s\n", static_cast<int>(failures.size()),
                  failures.size() == 1 ? "TEST" : "TESTS");
    }
    if (disabled > 0 && !GTEST_FLAG_GET(also_run_disabled_tests)) {
      std::printf("%s  YOU HAVE %d DISABLED %s\n\n", failures.empty() ? "\n" : "", disabled,
                  disabled == 1 ? "TEST" : "TESTS");
    }
    std::fflush(stdout);
    seed = seed % 99999 + 1;
  }
  return failed_any ? 1 : 0;
}
