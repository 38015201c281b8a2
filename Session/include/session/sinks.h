// The sinks every session can have: the frames folder, the bus trace, the GIF (each made when
// its option names a file), the expectation checker and the switch watcher (always there; the
// session answers questions about the run from them).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/panel_png.h"
#include "session/player.h"
#include "session/script.h"
#include "session/sink.h"

namespace pelkin::session {

// A PNG of every frame the panel receives in `dir` (created when missing), and frames.txt naming
// each with the virtual time of its last STOP. Throws std::runtime_error when the folder cannot
// be made or written.
std::unique_ptr<Sink> make_frames_folder(const std::filesystem::path& dir, const PanelStyle& style);

// The I2C bus as a VCD file of its two wires. Throws std::runtime_error when the file cannot be
// made.
std::unique_ptr<Sink> make_bus_trace(const std::filesystem::path& path);

// An animated GIF of every frame, each shown for as long as the panel showed it.
std::unique_ptr<Sink> make_gif(const std::filesystem::path& path, const PanelStyle& style);

// One self-contained HTML page about the run, written at its end: the script's lines on a
// timeline, each expectation with its verdict and instant (for frame checks the expected, actual
// and difference pictures), and every frame the panel received as a strip (the first
// kHtmlMaxFrames). `engine` names the engine in the heading.
inline constexpr size_t kHtmlMaxFrames = 2000;
std::unique_ptr<Sink> make_html_report(const std::filesystem::path& path, std::string engine);

// The engine's coverage of the firmware's code under `sources`, as an lcov file at the end of the
// run (Engine::write_coverage; the engine must have been opened to record it).
std::unique_ptr<Sink> make_coverage_report(const std::filesystem::path& path,
                                           const std::filesystem::path& sources);

// The outcome of one `expect` line of the script.
struct ExpectResult {
  int line = 0;
  std::string text;        // the line as written
  uint64_t time_ms = 0;
  bool passed = false;
  // On failure: what was expected and what was found; for the first 100 failures of a run with
  // the differing rows drawn (and for frames, the pictures written), after that the first line.
  std::string message;
  // The pictures written for a failed frame check: expected, actual, difference.
  std::vector<std::filesystem::path> pictures;
};

// Checks the script's expectations at their times. The pictures of a failed `expect frame`
// (expected, actual, difference) go into `pictures_dir`, named after the script and the line.
class ExpectationChecker : public Sink {
 public:
  // Throws std::runtime_error when the script checks frames and `pictures_dir` is not a
  // writable folder.
  ExpectationChecker(std::shared_ptr<const Script> script, std::filesystem::path pictures_dir,
                     PanelStyle style);

  void action(const Session& session, const ScriptAction& a, const vb::PanelImage& panel) override;

  // Every expectation of the script, in script order: checked ones as they came out, and those
  // whose time the run has not reached (by `now`) as failures saying so.
  std::vector<ExpectResult> results(vb::Ticks now) const;

 private:
  std::shared_ptr<const Script> script_;
  std::filesystem::path pictures_dir_;
  PanelStyle style_;
  std::vector<std::optional<ExpectResult>> by_check_;  // indexed like Script::checks
  // Failed expectations whose message holds the differing rows (and whose frame pictures were
  // written); past this many, a failure is its first line only.
  static constexpr size_t kMaxFailuresDrawn = 100;
  size_t failures_drawn_ = 0;
};

// Follows what the firmware's switch filter does with the presses (see SwitchWatch), sampling
// the contacts and the switch records whenever the run moves.
class SwitchWatcher : public Sink {
 public:
  void moved(const Session& session) override;
  const SwitchWatch& watch() const { return watch_; }

 private:
  SwitchWatch watch_;
};

}  // namespace pelkin::session
