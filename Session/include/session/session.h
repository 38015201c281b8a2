// One run of the simulator: an engine and its board, the scripted button timeline, and the
// outputs (snapshots, every received frame, the bus trace). Front ends move it on in virtual
// time and press buttons; the session applies the script at its exact times, so a run gives
// the same frames whether it is taken in one stride or in many small ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "session/engine.h"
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
};

class Session {
 public:
  // Checks every output before anything runs, so a bad path fails at once: the frames folder
  // is created when missing and must be writable, the trace file must be creatable, and the
  // folder of every snapshot must exist and be writable.
  // Throws std::runtime_error with a message for a person.
  Session(std::unique_ptr<Engine> engine, SessionOptions options);
  ~Session();

  Engine& engine() { return *engine_; }
  vb::Board& board() { return engine_->board(); }
  const vb::Board& board() const { return engine_->board(); }

  vb::Ticks now() const { return board().now(); }
  std::optional<vb::Ticks> end() const { return end_; }
  // Sets or removes the end of the run (virtual milliseconds).
  void set_end_ms(std::optional<uint64_t> end_ms);
  bool finished() const { return end_ && now() >= *end_; }

  // Moves virtual time on to `t` (never beyond the end of the run), applying the script and
  // writing frames, trace and snapshots on the way. Throws std::runtime_error when an output
  // cannot be written.
  void advance_to(vb::Ticks t);
  // Runs to the end of the run, which must exist.
  void run_to_end();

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
  using SnapshotHandler = std::function<void(const ScriptAction& action)>;
  void set_snapshot_handler(SnapshotHandler handler) { snapshot_ = std::move(handler); }
  void reset_snapshot_handler();

  // Finishes the trace file; called by the destructor too, quietly.
  void close();

  // One line about the state of the run: time, frames, player position and speed.
  std::string status_line() const;

 private:
  void drain_outputs();
  void take_snapshots_due();

  std::unique_ptr<Engine> engine_;
  SessionOptions options_;
  std::optional<vb::Ticks> end_;
  size_t next_action_ = 0;  // first script action not yet handled
  SnapshotHandler snapshot_;
  std::unique_ptr<I2cVcdWriter> trace_;
  std::ofstream frame_index_;
  std::optional<vb::Ticks> last_frame_time_;
  std::optional<vb::PanelImage> last_frame_;
};

}  // namespace pelkin::session
