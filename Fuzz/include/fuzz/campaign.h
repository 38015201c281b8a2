// A fuzzing campaign: timelines drawn one after another from a seed, each run on both engines,
// each failure shrunk and written out as a scenario file. Timeline N is drawn from the seed and
// N alone, so a campaign of a given count finds the same failures whatever the number of jobs.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/timeline.h"
#include "fuzz/trial.h"

namespace pelkin::fuzz {

struct CampaignOptions {
  uint64_t seed = 1;
  // How many timelines; or, without a count, as many as `seconds` of wall time allow.
  std::optional<uint64_t> count;
  double seconds = 0;
  unsigned jobs = 1;  // threads, each with its own engines
  std::filesystem::path out;  // scenario files of the failures
  GenOptions gen;
  Images images;
  // The native image as a pelkin-sim option in the scenarios' commands ("--firmware PATH"),
  // empty when it is the default.
  std::string native_image_option;
  unsigned shrink_runs = 300;  // trial runs at most per failure while shrinking
};

struct Failure {
  uint64_t index = 0;  // which timeline of the campaign
  Outcome outcome;     // of the shrunk timeline
  std::filesystem::path scenario;
  size_t timeline_lines = 0;  // the shrunk timeline's script lines, without `end`
};

struct CampaignResult {
  uint64_t timelines = 0;  // drawn and run (shrinking runs not counted)
  uint64_t disagreements = 0;
  uint64_t property_failures = 0;
  uint64_t shrink_runs = 0;
  double seconds = 0;
  std::vector<Failure> failures;  // by index
};

// What a campaign reports as it goes (for a progress line).
struct Progress {
  std::atomic<uint64_t> timelines{0};
  std::atomic<uint64_t> disagreements{0};
  std::atomic<uint64_t> property_failures{0};
};

// The seed of timeline `index` of a campaign.
uint64_t timeline_seed(uint64_t campaign_seed, uint64_t index);
// Timeline `index` of a campaign, with its shrink tree. Not to be called from two threads at
// once: RapidCheck keeps the context of a generation in globals.
rc::Shrinkable<Timeline> draw_timeline(uint64_t campaign_seed, uint64_t index, const GenOptions& o);

// Runs the campaign. Scenario files are named `disagreement-<index>.txt` and
// `property-<index>.txt` in `out`, which is created. Throws std::runtime_error when an image
// cannot be loaded or a file cannot be written.
CampaignResult run_campaign(const CampaignOptions& options, Progress* progress = nullptr);

}  // namespace pelkin::fuzz
