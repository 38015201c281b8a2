// One run of the simulator: an engine and its board, the scripted button timeline, and the
// outputs (snapshots, every received frame, the bus trace). Front ends move it on in virtual
// time and press buttons; the session applies the script at its exact times, so a run gives
// the same frames whether it is taken in one stride or in many small ones.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/engine.h"
#include "session/gif.h"
#include "session/panel_png.h"
#include "session/script.h"
#include "session/vcd.h"

namespace pelkin::session {

struct SessionOptions {
  std::optional<Script> script;
  // When the run ends (virtual milliseconds); empty for a run without end.
  std::optional<uint64_t> end_ms;
  // Folder for a PNG of every frame the panel receives; empty for none.
  std::filesystem::path frames_dir;
  // VCD file for the bus trace; empty for none.
  std::filesystem::path trace_path;
  // How snapshots and frame files look (default: one PNG pixel per panel pixel).
  PanelStyle png_style;
  // Animated GIF of every frame the panel receives, in `gif_style`; empty for none.
  std::filesystem::path gif_path;
  PanelStyle gif_style;
  // Folder for the pictures of a failed `expect frame` (expected, actual, difference).
  std::filesystem::path expect_dir;
};

// The outcome of one `expect` line of the script.
struct ExpectResult {
  int line = 0;
  std::string text;        // the line as written
  uint64_t time_ms = 0;
  bool passed = false;
  // On failure: what was expected and what was found; for the first 100 failures of a run with
  // the differing rows drawn (and for frames, the pictures written), after that the first line.
  std::string message;
};

class Session {
 public:
  // Checks every output before anything runs, so a bad path fails at once: the frames folder
  // is created when missing and must be writable, the trace file must be creatable, and the
  // folder of every snapshot must exist and be writable; no snapshot may lie after the end. The
  // folder for pictures of failed frame expectations must be writable too, and a script that
  // checks the player needs a firmware that has one.
  // Throws std::runtime_error with a message for a person.
  Session(std::unique_ptr<Engine> engine, SessionOptions options);
  ~Session();

  Engine& engine() { return *engine_; }
  const Engine& engine() const { return *engine_; }
  // How messages name the script; empty without one.
  std::string script_name() const { return options_.script ? options_.script->name : std::string(); }
  vb::Board& board() { return engine_->board(); }
  const vb::Board& board() const { return engine_->board(); }

  vb::Ticks now() const { return board().now(); }
  std::optional<vb::Ticks> end() const { return end_; }
  // Sets or removes the end of the run (virtual milliseconds).
  void set_end_ms(std::optional<uint64_t> end_ms);
  // The run has reached its end, or a debugger has killed the firmware.
  bool finished() const;

  // Moves virtual time on to `t` (never beyond the end of the run), applying the script and
  // writing frames, trace and snapshots on the way. Returns earlier when a debugger holds the
  // firmware (see held()). Throws std::runtime_error when an output cannot be written.
  void advance_to(vb::Ticks t);
  // Runs to the end of the run, waiting while a debugger holds the firmware. A run without an
  // end is allowed only with a debugger: it lasts until the debugger leaves or kills it.
  void run_to_end();

  // A debugger holds the firmware (or is awaited, or killed it): time stands still.
  bool held() const { return engine_->held(); }
  // Answers the debugger for up to `timeout` while it holds the firmware (see
  // Engine::serve_debugger), and writes out what the firmware produced under it (steps).
  void serve_debugger(std::chrono::milliseconds timeout);

  // A button pressed or released by the person at the front end, at the current time.
  void set_button(Button b, bool pressed);
  bool button_down(Button b) const;

  // What the panel shows, as whole frames: the picture of the latest frame it received, so a
  // refresh under way (page by page) never shows half old and half new. Before the first frame,
  // the glass as it is (the panel's power-on picture, or dark); dark without a panel.
  vb::PanelImage panel() const;
  uint64_t frames_received() const { return board().frame_count(); }
  // Time of the latest received frame, if any.
  std::optional<vb::Ticks> last_frame_time() const { return last_frame_time_; }

  const PanelStyle& png_style() const { return options_.png_style; }

  // Replaces how a script snapshot is taken (the default writes panel() as a PNG). The window
  // front end uses this to save what it has drawn.
  // The handler gets the snapshot line's file name as written.
  using SnapshotHandler = std::function<void(const std::string& path)>;
  void set_snapshot_handler(SnapshotHandler handler) { snapshot_ = std::move(handler); }
  void reset_snapshot_handler();

  // Finishes the trace file and the list of frames; called by the destructor too, quietly.
  // Throws std::runtime_error, naming the file and the reason, when a write or close failed.
  void close();

  // One line about the state of the run: time, frames, player position and speed, and the
  // buttons whose stamp a bounce cleared so far.
  std::string status_line() const;

  // Whether the firmware has stopped where it must not: a fault the emulator reported, a
  // fault handler, main returning, a tick never started, or its error handler on a board that
  // gives it no reason to go there (without a crystal that is where it must end up).
  bool firmware_failed() const;

  // What the firmware's switch filter did with the presses (armed, filtered, bounced:
  // bounce), followed at every button change and after every stretch of running.
  const SwitchWatch& switch_watch() const { return switch_watch_; }
  // The latest of those events in words ("play armed: ..."), empty before the first.
  std::string switch_message() const;
  // For --report: how many presses the filter armed, filtered and lost, and when each lost one
  // was lost. One line each.
  std::string switch_report() const;
  // Every expectation of the script, in script order: checked ones as they came out, and those
  // whose time the run has not reached as failures saying so.
  std::vector<ExpectResult> expect_results() const;

 private:
  void drain_outputs();
  void write_frame_index(const std::string& text);
  [[noreturn]] void frame_index_failed(int error);
  void take_snapshots_due();
  void watch_switches();
  void check_expectation_at(const ScriptAction& a, const vb::PanelImage& frame);

  std::unique_ptr<Engine> engine_;
  SessionOptions options_;
  std::optional<vb::Ticks> end_;
  size_t next_action_ = 0;  // first script action not yet handled
  SnapshotHandler snapshot_;
  std::unique_ptr<I2cVcdWriter> trace_;
  // The list of frame files (frames.txt); written through after each stride, so a failure is
  // heard at once.
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, FileCloser> frame_index_;
  std::filesystem::path frame_index_path_;
  std::optional<vb::Ticks> last_frame_time_;
  std::optional<vb::PanelImage> last_frame_;
  SwitchWatch switch_watch_;
  std::unique_ptr<PanelGifWriter> gif_;
  std::vector<ExpectResult> expect_results_;  // those checked so far, in time order
  // Failed expectations whose message holds the differing rows (and whose frame pictures were
  // written); past this many, a failure is its first line only.
  static constexpr size_t kMaxFailuresDrawn = 100;
  size_t failures_drawn_ = 0;
};

}  // namespace pelkin::session
