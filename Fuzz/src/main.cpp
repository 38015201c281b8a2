// pelkin-fuzz: button timelines drawn at random and run on both engines, the native runner and
// the emulator, side by side; each failure shrunk to a short scenario file.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "fuzz/campaign.h"
#include "session/script.h"

namespace {

using namespace pelkin::fuzz;

// The exit status; 1, 2 and 4 mean what they mean for pelkin-sim.
enum ExitStatus : int {
  kExitAgree = 0,             // every timeline passed
  kExitBadInput = 1,          // bad input, an image that cannot be loaded, a file not written
  // Takes precedence over kExitEnginesPart when a campaign has both.
  kExitPropertyFailed = 2,    // a property failed (whether or not the engines parted too)
  kExitEnginesPart = 4,       // the engines parted, and no property failed
};

std::string progress_line(const Progress& p, double seconds, std::optional<uint64_t> count) {
  char text[160];
  // Each counter is loaded on its own, so the numbers shown can come from slightly different
  // moments of a running campaign.
  const uint64_t n = p.timelines;
  // The temporary " of N" string lives until the end of this statement, so its c_str() stays valid
  // while snprintf reads it; a longer line is cut at 159 characters.
  std::snprintf(text, sizeof text, "pelkin-fuzz: %llu%s timelines, %llu disagreements, %llu property failures, %.0f s",
                static_cast<unsigned long long>(n),
                count ? (" of " + std::to_string(*count)).c_str() : "",
                static_cast<unsigned long long>(p.disagreements.load()),
                static_cast<unsigned long long>(p.property_failures.load()), seconds);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  CampaignOptions o;
  uint64_t count = 0;
  std::string budget;
  std::string native = PELKIN_FUZZ_FIRMWARE;
  std::string chip = PELKIN_FUZZ_CHIP_IMAGE;
  std::string out = "fuzz-out";
  bool no_bounce = false;
  bool no_faults = false;
  // hardware_concurrency() may return 0, so at least one job.
  o.jobs = std::max(1u, std::thread::hardware_concurrency());
  CLI::App app{
      "pelkin-fuzz: random button timelines on both engines (the firmware built for the PC and "
      "the chip image in the emulator), side by side; every disagreement or broken property is "
      "shrunk to a short scenario file for pelkin-sim."};
  app.add_option("--seed", o.seed, "seed of the campaign (timeline N depends on it and N only)");
  auto* count_opt = app.add_option("--count", count, "how many timelines to run")->check(CLI::Range(uint64_t{1}, uint64_t{1} << 40));
  auto* time_opt = app.add_option("--time", budget, "or run timelines for this long (wall time: 90s, 10min)");
  // Giving both --count and --time is a parse error.
  count_opt->excludes(time_opt);
  app.add_option("--jobs,-j", o.jobs, "timelines run at once, each with its own engines (default: the machine's cores)")
      ->check(CLI::Range(1u, 256u));
  app.add_option("--out", out, "folder for the scenario files of the failures (default fuzz-out)");
  app.add_option("--firmware", native, "the firmware built for the PC, for the native runner");
  app.add_option("--chip-image", chip, "the chip image (pelkin.elf), for the emulator");
  app.add_flag("--no-bounce", no_bounce, "draw no contact bounce");
  app.add_flag("--no-faults", no_faults, "draw no bus faults (NACK, locked busy flag)");
  app.add_option("--shrink-runs", o.shrink_runs, "trial runs at most to shrink one failure (default 300)")
      ->check(CLI::Range(0u, 100000u));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // An exit code of 0 is --help (or the like): CLI11 prints it and the program exits with its
    // status.
    if (e.get_exit_code() == 0) return app.exit(e);
    std::fprintf(stderr, "pelkin-fuzz: %s\nRun with --help for the options.\n", e.what());
    return kExitBadInput;
  }
  if (!budget.empty()) {
    const auto ms = pelkin::session::parse_duration_ms(budget);
    // A zero duration is refused because its deadline would pass at once and no timeline would
    // run.
    if (!ms || *ms == 0) {
      std::fprintf(stderr, "pelkin-fuzz: bad --time '%s' (a duration such as 90s or 10min)\n", budget.c_str());
      return kExitBadInput;
    }
    o.seconds = static_cast<double>(*ms) / 1000.0;
  } else {
    // The option's count tells whether --count was given; with neither option the campaign runs
    // 100 timelines.
    o.count = count_opt->count() > 0 ? count : 100;
  }
  o.out = out;
  o.images = {native, chip};
  // A string comparison: a different spelling of the default image's path still lands in the
  // scenarios' commands.
  if (native != PELKIN_FUZZ_FIRMWARE) o.native_image_option = "--firmware " + native;
  o.gen.bounce = !no_bounce;
  o.gen.faults = !no_faults;

  Progress progress;
  CampaignResult r;
  const auto start = std::chrono::steady_clock::now();
  auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  try {
    // A progress line, redrawn in place, only where standard error is a terminal.
    std::atomic<bool> done{false};
    std::jthread painter;
    if (::isatty(STDERR_FILENO)) {
      painter = std::jthread([&] {
        while (!done) {
          // The carriage return goes back to the line's start and ESC [K erases what is left of
          // the previous line.
          std::fprintf(stderr, "\r%s\033[K", progress_line(progress, seconds(), o.count).c_str());
          std::fflush(stderr);
          // The wait is taken in 100 ms pieces, so the line is redrawn about every half second yet
          // the thread notices `done` within 100 ms.
          for (int i = 0; i < 5 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Clears the line so that the failure lines and the summary start on a blank line.
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
      });
    }
    try {
      r = run_campaign(o, &progress);
    } catch (...) {
      // `done` must be set before the painter's jthread is destroyed at the end of the outer try,
      // since its destructor joins a thread that only watches `done`; an exception without this
      // would hang.
      done = true;
      throw;
    }
    done = true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pelkin-fuzz: %s\n", e.what());
    return kExitBadInput;
  }
  // Printed only after the painter has stopped, so these lines do not mix with the progress line.
  for (const Failure& f : r.failures) {
    std::fprintf(stderr, "pelkin-fuzz: timeline %llu: %s: %s\n  shrunk to %zu lines: %s\n",
                 static_cast<unsigned long long>(f.index),
                 f.outcome.kind == Outcome::Kind::Disagreement ? "the engines part" : "a property fails",
                 f.outcome.what.c_str(), f.timeline_lines, f.scenario.string().c_str());
  }
  std::printf("%llu timelines, %llu disagreements, %llu property failures, %.1f s, %.2f timelines/s "
              "(%u jobs, seed %llu, %llu shrinking runs)\n",
              static_cast<unsigned long long>(r.timelines),
              static_cast<unsigned long long>(r.disagreements),
              static_cast<unsigned long long>(r.property_failures), r.seconds,
              r.seconds > 0 ? static_cast<double>(r.timelines) / r.seconds : 0.0, o.jobs,
              static_cast<unsigned long long>(o.seed), static_cast<unsigned long long>(r.shrink_runs));
  // Reports an error writing the summary to standard output as bad input.
  if (std::fflush(stdout) != 0) return kExitBadInput;
  if (r.property_failures > 0) return kExitPropertyFailed;
  if (r.disagreements > 0) return kExitEnginesPart;
  return kExitAgree;
}
