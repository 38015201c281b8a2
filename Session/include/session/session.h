// One run of the simulator: an engine and its board, the scripted button timeline, and the
// outputs, which are sinks (session/sink.h) the session feeds. Front ends move it on in virtual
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
#include "session/panel_png.h"
#include "session/script.h"
#include "session/sink.h"
#include "session/sinks.h"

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
  // A self-contained HTML report of the run; empty for none.
  std::filesystem::path html_path;
  // The engine's coverage of the firmware's sources under `coverage_sources`, as an lcov file;
  // empty for none.
  std::filesystem::path coverage_path;
  std::filesystem::path coverage_sources;
};

class Session {
 public:
  // Checks every output before anything runs, so a bad path fails at once: the frames folder
  // is created when missing and must be writable, the trace file must be creatable, and the
  // folder of every snapshot must exist and be writable; no snapshot whose time the script
  // fixes may lie after the end. The folder for pictures of failed frame expectations must be
  // writable too, and a script that checks or waits for the player needs a firmware that has
  // one.
  //
  // When the end given is the script's own (its end line, or else its length, in the whole
  // milliseconds front ends count in), the script's timeline decides the exact end: its end
  // line's time once known (after the waits it counts from), or else the time of its last
  // event once every line has come.
  // Throws std::runtime_error with a message for a person.
  Session(std::unique_ptr<Engine> engine, SessionOptions options);
  ~Session();

  Engine& engine() { return *engine_; }
  const Engine& engine() const { return *engine_; }
  // How messages name the script; empty without one.
  std::string script_name() const { return script_ ? script_->name : std::string(); }
  vb::Board& board() { return engine_->board(); }
  const vb::Board& board() const { return engine_->board(); }

  vb::Ticks now() const { return board().now(); }
  std::optional<vb::Ticks> end() const { return end_; }
  // Sets or removes the end of the run (virtual milliseconds), as the constructor takes it.
  void set_end_ms(std::optional<uint64_t> end_ms);
  // The run has reached its end, or a debugger has killed the firmware.
  bool finished() const;

  // Moves virtual time on to `t` (never beyond the end of the run), applying the script and
  // writing frames, trace and snapshots on the way. Returns earlier when a debugger holds the
  // firmware (see held()). Throws std::runtime_error when an output cannot be written.
  //
  // While a `wait` line waits, its condition is looked at for every frame the panel receives
  // (a condition on the frame: met at that frame's time) or at every millisecond boundary of
  // virtual time (a condition on the player record: met at the first boundary where it holds),
  // and at its deadline. The looks fall at those instants however the run is cut into calls,
  // so a run meets its waits at the same instants every time. The lines after a wait count
  // from its instant; those that fall before the look that found it (a frame's time lies up to
  // a millisecond before) come at that look.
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

  // Finishes every output (the trace file, the list of frames, the GIF, ...); called by the
  // destructor too, quietly. Every output is finished even when one fails; the first failure
  // is then thrown as std::runtime_error, naming the file and the reason.
  void close();

  // Whether the firmware has stopped where it must not: a fault the emulator reported, a
  // fault handler, main returning, a tick never started, or its error handler on a board that
  // gives it no reason to go there (without a crystal that is where it must end up).
  bool firmware_failed() const;

  // What the firmware's switch filter did with the presses (armed, filtered, bounced:
  // bounce), followed at every button change and after every stretch of running.
  const SwitchWatch& switch_watch() const { return switches_->watch(); }
  // Every expectation of the script, in script order: checked ones as they came out, and those
  // whose time the run has not reached as failures saying so.
  std::vector<ExpectResult> expect_results() const { return expectations_->results(now()); }

  // The script being played, if any.
  const Script* script() const { return script_.get(); }
  // The order the run meets the script's lines in, with the instants of the waits met so far;
  // nullptr without a script.
  const ScriptSchedule* schedule() const { return schedule_.get(); }

  // Adds an output: from now on it is fed as the run moves, and finished by close().
  void add_sink(std::unique_ptr<Sink> sink);

 private:
  // A wait line whose waiting has begun.
  struct Waiting {
    ScriptAction action;
    std::optional<vb::Ticks> deadline;  // its start and `within`
    bool on_player = false;             // its condition reads the player record
  };
  // Where the run's end comes from when the front end gave the script's own.
  enum class ScriptEnd : uint8_t { No, EndLine, LastEvent };

  void feed_sinks();
  void take_actions_due();
  void moved();
  void start_wait(const ScriptAction& a);
  // At a boundary or a deadline; `closing`: the frames since the last look, as the run ends.
  void look_at_waits(bool closing = false);
  void end_wait(const Waiting& w, WaitEnd end);
  void follow_script_end();
  void update_script_end();
  vb::Ticks next_stop(vb::Ticks t) const;

  std::unique_ptr<Engine> engine_;
  SessionOptions options_;
  std::shared_ptr<const Script> script_;
  std::unique_ptr<ScriptSchedule> schedule_;
  std::optional<vb::Ticks> end_;
  ScriptEnd script_end_ = ScriptEnd::No;
  vb::Ticks last_action_time_ = 0;
  std::vector<Waiting> waiting_;  // in the order they began
  // The next millisecond boundary at which the waits look at the player record.
  vb::Ticks next_look_ = 0;
  // The frames received since the waits last looked, while one waits on the frame.
  std::vector<vb::PanelFrame> unseen_frames_;
  SnapshotHandler snapshot_;
  std::optional<vb::Ticks> last_frame_time_;
  std::optional<vb::PanelImage> last_frame_;
  // The outputs, fed in the order they were added; the checker and the watcher are among them.
  std::vector<std::unique_ptr<Sink>> sinks_;
  ExpectationChecker* expectations_ = nullptr;
  SwitchWatcher* switches_ = nullptr;
  bool closed_ = false;
};

}  // namespace pelkin::session
