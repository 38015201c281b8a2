/*
 * Runs a campaign's timelines on worker threads, the calling thread being one of them. Each worker
 * claims the next index from a shared atomic counter and draws that timeline under a lock. It then
 * runs the timeline on both engines without the lock. For a failure it shrinks the timeline,
 * gathers the end states (through reveal() for a disagreement) and writes a scenario file. Counts
 * and failures go into one result under a mutex, and failures are sorted by index at the end, so
 * their order does not depend on which thread finished first. The first exception from any worker
 * stops the rest and is rethrown once every thread has joined.
 */
#include "fuzz/campaign.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace pelkin::fuzz {
namespace {

// SplitMix64's finaliser: neighbouring indices give unrelated seeds.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

size_t count_lines(const std::string& script) {
  return static_cast<size_t>(std::count(script.begin(), script.end(), '\n'));
}

}  // namespace

uint64_t timeline_seed(uint64_t campaign_seed, uint64_t index) {
  // The inner mix keeps campaigns apart: with a plain `campaign_seed ^ index`, seed 1 index 0 and
  // seed 0 index 1 would draw the same timeline.
  return mix(mix(campaign_seed) ^ index);
}

rc::Shrinkable<Timeline> draw_timeline(uint64_t campaign_seed, uint64_t index, const GenOptions& o) {
  return timeline_gen(o)(rc::Random(timeline_seed(campaign_seed, index)), rc::kNominalSize);
}

CampaignResult run_campaign(const CampaignOptions& o, Progress* progress) {
  std::filesystem::create_directories(o.out);
  const auto start = std::chrono::steady_clock::now();
  // Only consulted when there is no count; a timeline started before the deadline still runs and
  // shrinks to its end, so a campaign can overrun its seconds by that much.
  const auto deadline = start + std::chrono::duration<double>(o.seconds);
  std::atomic<uint64_t> next{0};
  std::mutex mutex;
  // RapidCheck keeps the context of a generation in globals, so one job draws at a time; the
  // shrink tree the draw hands back is plain data, shrunk in each job on its own.
  std::mutex drawing;
  CampaignResult result;
  std::exception_ptr error;
  std::atomic<bool> stop{false};

  auto work = [&] {
    try {
      for (;;) {
        // Set by a worker that threw; the others finish the timeline in hand and then return.
        if (stop) return;
        if (!o.count && std::chrono::steady_clock::now() >= deadline) return;
        const uint64_t index = next++;
        // With a count, up to one index per job is claimed past the end and dropped here, which
        // leaves the indices run exactly 0 to count - 1.
        if (o.count && index >= *o.count) return;
        const rc::Shrinkable<Timeline> drawn = [&] {
          std::lock_guard lock(drawing);
          return draw_timeline(o.seed, index, o.gen);
        }();
        const Outcome outcome = run_trial(drawn.value(), o.images);
        // Progress is counted before shrinking so that the progress line shows a failure as soon
        // as the first run finds it, not after its shrinking runs.
        if (progress) {
          ++progress->timelines;
          if (outcome.kind == Outcome::Kind::Disagreement) ++progress->disagreements;
          if (outcome.kind == Outcome::Kind::Property) ++progress->property_failures;
        }
        std::optional<Failure> failure;
        unsigned runs = 0;
        if (outcome.failed()) {
          const Shrunk small = shrink(drawn, outcome, o.images, o.shrink_runs);
          runs = small.runs;
          const std::string name = std::string(outcome.kind == Outcome::Kind::Disagreement
                                                   ? "disagreement-"
                                                   : "property-") +
                                   std::to_string(index) + ".txt";
          // A disagreement shown in the end states; a property failure by its own witness.
          const Revealed shown = small.outcome.kind == Outcome::Kind::Disagreement
                                     ? reveal(small.timeline, small.outcome, o.images)
                                     : Revealed{small.timeline, end_states(small.timeline, o.images), false};
          const std::string text = scenario_text(shown.timeline, small.outcome, shown.ends,
                                                 shown.probe, name, o.native_image_option);
          const std::filesystem::path path = o.out / name;
          std::ofstream file(path, std::ios::binary);
          file << text;
          file.close();
          // Checked after close() so that an error while flushing the buffered text is caught too.
          if (!file) throw std::runtime_error("cannot write '" + path.string() + "'");
          // The timeline's lines, without its `end`.
          failure = Failure{index, small.outcome, path, count_lines(to_script(small.timeline)) - 1};
        }
        // A timeline enters the result only after its shrinking and file are done, so
        // `result.timelines` counts finished timelines.
        std::lock_guard lock(mutex);
        ++result.timelines;
        result.shrink_runs += runs;
        if (outcome.kind == Outcome::Kind::Disagreement) ++result.disagreements;
        if (outcome.kind == Outcome::Kind::Property) ++result.property_failures;
        if (failure) result.failures.push_back(std::move(*failure));
      }
    } catch (...) {
      std::lock_guard lock(mutex);
      // Later errors are dropped; only the first is rethrown.
      if (!error) error = std::current_exception();
      stop = true;
    }
  };

  {
    std::vector<std::jthread> threads;
    // A jobs value of 0 acts as 1; with 4 jobs, three threads start here and the calling thread
    // does the fourth share.
    for (unsigned j = 1; j < std::max(1u, o.jobs); ++j) threads.emplace_back(work);
    work();
  }
  // The jthreads joined when their vector left the block above, so every worker has stopped before
  // the error is looked at.
  if (error) std::rethrow_exception(error);
  std::sort(result.failures.begin(), result.failures.end(),
            [](const Failure& a, const Failure& b) { return a.index < b.index; });
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

}  // namespace pelkin::fuzz
