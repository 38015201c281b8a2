// The sinks every session can have: the frames folder, the bus trace, the GIF (each made when
// its option names a file), the expectation checker and the switch watcher (always there; the
// session answers questions about the run from them).
#pragma once

#include <filesystem>
#include <map>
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

// The outcome of one `expect` or `wait` line of the script.
struct ExpectResult {
  int line = 0;
  std::string text;        // the line as written
  uint64_t time_ms = 0;    // when it was checked (a wait: when its waiting ended), whole ms
  bool passed = false;
  // On failure: what was expected and what was found; for the first 100 failures of a run with
  // the differing rows drawn (and for frames, the pictures written), after that the first line.
  // A wait's failure says first how long it waited.
  std::string message;
  // The pictures written for a failed frame check: expected, actual, difference.
  std::vector<std::filesystem::path> pictures = {};
  // A wait line whose waiting is over: when it began, and the instant its condition held (or
  // its time ran out, or the run ended).
  std::optional<vb::Ticks> wait_began = std::nullopt;
  std::optional<vb::Ticks> wait_ended = std::nullopt;
};

// For a wait line's result: "met at 523.4 ms, 423.4 ms after it began at 100 ms", "not met by
// 2100 ms, 2000 ms after it began at 100 ms"; empty for other lines and waits not over.
std::string wait_instants(const ExpectResult& r);
// One line per wait line of the results, for --report: "waits: line 3 met at 523.4 ms, ...".
std::string wait_report(const std::vector<ExpectResult>& results);

// Checks the script's expectations at their times, and reports how its waits ended. The
// pictures of a failed `expect frame` or `wait frame` (expected, actual, difference) go into
// `pictures_dir`, named after the script and the line.
class ExpectationChecker : public Sink {
 public:
  // Throws std::runtime_error when the script checks frames and `pictures_dir` is not a
  // writable folder.
  ExpectationChecker(std::shared_ptr<const Script> script, std::filesystem::path pictures_dir,
                     PanelStyle style);

  void action(const Session& session, const ScriptAction& a, const vb::PanelImage& panel) override;
  void wait_over(const Session& session, const ScriptAction& a, const WaitEnd& end) override;

  // Every expect and wait line of the script, in script order: those over as they came out,
  // and the others as failures saying why (the run ended at `now` before their time, before
  // the wait they count from was over, or while they waited).
  std::vector<ExpectResult> results(vb::Ticks now) const;

 private:
  // Checks `c` against `in` and keeps the outcome; `prefix` goes before a failure's message.
  ExpectResult check(const ScriptCheck& c, const ScriptAction& a, const ExpectInput& in,
                     const std::string& prefix);

  std::shared_ptr<const Script> script_;
  std::filesystem::path pictures_dir_;
  PanelStyle style_;
  std::vector<std::optional<ExpectResult>> by_check_;  // indexed like Script::checks
  std::vector<std::optional<ExpectResult>> by_wait_;   // indexed like Script::waits
  std::vector<std::optional<vb::Ticks>> wait_started_;
  // The instant the lines after each wait count from, once it was met or ran out.
  std::vector<std::optional<vb::Ticks>> lines_from_;
  // Where each expect and wait line lies: the fixed timeline or a wait's list, and its time
  // there (indexed like Script::checks and Script::waits).
  std::vector<ScriptTime> check_at_;
  std::vector<ScriptTime> wait_at_;
  std::vector<int> check_line_;
  // Failed expectations whose message holds the differing rows (and whose frame pictures were
  // written); past this many, a failure is its first line only.
  static constexpr size_t kMaxFailuresDrawn = 100;
  size_t failures_drawn_ = 0;
};

// For --update-goldens: the frame the panel shows goes into the file of every `expect frame`
// line that fails or whose file does not exist (see write_frame_file), where the line compares
// pixels: with a region or a mask only those change, the others keep the file's (or the
// panel's, for a new file). Lines that name one file build on each other's writes; a write that
// changes what an earlier line of the run compared (which then fails next time) says so.
class GoldenWriter : public Sink {
 public:
  struct Written {
    int line = 0;
    std::filesystem::path path;
    int undoes_line = 0;  // the latest earlier line whose compared pixels this write changed
  };
  // `script` must outlive the writer.
  explicit GoldenWriter(const Script& script) : script_(script) {}

  // Throws std::runtime_error when a file cannot be written.
  void action(const Session& session, const ScriptAction& a, const vb::PanelImage& panel) override;

  // The files written, in the order of the run.
  const std::vector<Written>& written() const { return written_; }
  // The lines that failed against their files as the script read them and hold against the
  // files as this run leaves them (those it wrote for, and later ones that agree).
  const std::vector<int>& settled() const { return settled_; }

 private:
  const Script& script_;
  std::vector<Written> written_;
  std::vector<int> settled_;
  // Each file as this run leaves it so far, and the lines that compared it, in order.
  struct File {
    std::optional<vb::PanelImage> image;  // nothing until written
    std::vector<std::pair<int, const FrameExpect*>> lines;
  };
  std::map<std::filesystem::path, File> files_;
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
