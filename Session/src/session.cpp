// Session: the script's buttons go into the board's own timeline up front, so they change at
// exactly their times however the run is cut; the script's other actions stop the run at their
// times. What the run produces goes to the sinks.
#include "session/session.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "folders.h"
#include "session/text.h"

namespace pelkin::session {
namespace fs = std::filesystem;

namespace {

// Runs are cut into strides of at most this much virtual time, so that frames and trace
// entries are written out as they come rather than piling up in memory.
constexpr vb::Ticks kMaxStride = vb::ms(100);

}  // namespace

Session::Session(std::unique_ptr<Engine> engine, SessionOptions options)
    : engine_(std::move(engine)), options_(std::move(options)) {
  if (options_.end_ms) end_ = vb::ms(*options_.end_ms);
  if (options_.script) {
    script_ = std::make_shared<const Script>(std::move(*options_.script));
    options_.script.reset();
  }

  if (script_) {
    for (const ScriptAction& a : script_->actions) {
      if (a.kind == ScriptAction::Kind::Snapshot && end_ && vb::ms(a.time_ms) > *end_) {
        throw std::runtime_error("snapshot at line " + std::to_string(a.line) + " (" +
                                 std::to_string(a.time_ms) + " ms) is after the end of the run (" +
                                 std::to_string(*options_.end_ms) + " ms)");
      }
      if (a.kind == ScriptAction::Kind::Snapshot) {
        require_writable_folder(fs::path(script_->snapshot_path(a)).parent_path(),
                                "snapshot at line " + std::to_string(a.line));
      }
      if (a.kind != ScriptAction::Kind::Expect) continue;
      if (needs_player(script_->check(a).expect) &&
          !engine_->read_symbol(kPlayerSymbol, kPlayerHeadBytes)) {
        throw std::runtime_error(printable(script_->name, 400) + ":" + std::to_string(a.line) +
                                 ": the firmware has no player record to check (symbol '" +
                                 kPlayerSymbol + "')");
      }
    }
  }

  // The outputs: each checks its file or folder as it is made, before anything runs. The frames
  // folder first, as it is made when missing and may be where pictures of failed frames go.
  if (!options_.frames_dir.empty()) add_sink(make_frames_folder(options_.frames_dir, options_.png_style));
  if (!options_.trace_path.empty()) add_sink(make_bus_trace(options_.trace_path));
  if (!options_.gif_path.empty()) add_sink(make_gif(options_.gif_path, options_.gif_style));
  if (!options_.html_path.empty()) add_sink(make_html_report(options_.html_path, engine_->name()));
  if (!options_.coverage_path.empty()) {
    add_sink(make_coverage_report(options_.coverage_path, options_.coverage_sources));
  }
  auto checker = std::make_unique<ExpectationChecker>(script_, options_.expect_dir, options_.png_style);
  expectations_ = checker.get();
  add_sink(std::move(checker));
  auto watcher = std::make_unique<SwitchWatcher>();
  switches_ = watcher.get();
  add_sink(std::move(watcher));

  reset_snapshot_handler();

  if (script_) {
    for (const ScriptAction& a : script_->actions) {
      if (a.kind != ScriptAction::Kind::Press && a.kind != ScriptAction::Kind::Release) continue;
      // Changes after the end of the run would never happen; leave them out.
      if (end_ && vb::ms(a.time_ms) > *end_) continue;
      board().schedule_button(a.button, vb::ms(a.time_ms), a.kind == ScriptAction::Kind::Press);
    }
  }
}

void Session::add_sink(std::unique_ptr<Sink> sink) { sinks_.push_back(std::move(sink)); }

void Session::set_end_ms(std::optional<uint64_t> end_ms) {
  end_.reset();
  if (end_ms) end_ = vb::ms(*end_ms);
}

void Session::reset_snapshot_handler() {
  snapshot_ = [this](const std::string& path) { write_panel_png(path, panel(), options_.png_style); };
}

Session::~Session() {
  try {
    close();
  } catch (...) {
    // A destructor must not throw; close() was the place to hear about it.
  }
}

void Session::close() {
  if (closed_) return;
  closed_ = true;
  std::exception_ptr first;
  try {
    feed_sinks();
  } catch (...) {
    first = std::current_exception();
  }
  for (const auto& sink : sinks_) {
    try {
      sink->finish(*this);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

vb::PanelImage Session::panel() const {
  if (last_frame_) return *last_frame_;
  if (!board().config().panel_present) return vb::PanelImage{};
  return board().panel_image();
}

void Session::set_button(Button b, bool pressed) {
  board().set_button(b, pressed);
  moved();
}

bool Session::button_down(Button b) const { return board().button_pressed(b); }

void Session::moved() {
  for (const auto& sink : sinks_) sink->moved(*this);
}

void Session::take_actions_due() {
  if (!script_) return;
  const auto& actions = script_->actions;
  // The panel as the actions due now see it, taken once for all of them: nothing runs between.
  std::optional<vb::PanelImage> frame;
  while (next_action_ < actions.size() && vb::ms(actions[next_action_].time_ms) <= now()) {
    const ScriptAction& a = actions[next_action_++];
    if (a.kind == ScriptAction::Kind::Snapshot) snapshot_(script_->snapshot_path(a));
    if (a.kind != ScriptAction::Kind::Snapshot && a.kind != ScriptAction::Kind::Expect) continue;
    if (!frame) frame = panel();
    for (const auto& sink : sinks_) sink->action(*this, a, *frame);
  }
}

bool Session::finished() const {
  return (end_ && now() >= *end_) || engine_->debugger() == Engine::Debugger::Killed;
}

void Session::advance_to(vb::Ticks t) {
  take_actions_due();  // those at the current time, such as time 0
  if (end_) t = std::min(t, *end_);
  engine_->serve_debugger(std::chrono::milliseconds(0));
  while (now() < t && !engine_->held()) {
    vb::Ticks stop = std::min(t, now() + kMaxStride);
    if (script_ && next_action_ < script_->actions.size()) {
      // The next action stops the run at its time: a snapshot is taken there, and the switch
      // records are looked at as a button changes (the change itself is the board's affair).
      stop = std::min(stop, vb::ms(script_->actions[next_action_].time_ms));
    }
    engine_->run_to(stop);
    feed_sinks();
    take_actions_due();
  }
  // Held: what the debugger's steps produced is written out too, so nothing waits in memory.
  if (engine_->held()) feed_sinks();
}

void Session::run_to_end() {
  using Debugger = Engine::Debugger;
  if (!end_ && engine_->debugger() == Debugger::None) {
    throw std::logic_error("run_to_end on a run without end");
  }
  // Without an end, strides of this much virtual time until the debugger leaves.
  constexpr vb::Ticks kOpenStride = vb::ms(100);
  for (;;) {
    const Debugger d = engine_->debugger();
    if (finished() || (!end_ && (d == Debugger::Free || d == Debugger::None))) return;
    if (engine_->held()) {
      serve_debugger(std::chrono::milliseconds(100));
      continue;
    }
    advance_to(end_ ? *end_ : now() + kOpenStride);
  }
}

void Session::serve_debugger(std::chrono::milliseconds timeout) {
  engine_->serve_debugger(timeout);
  feed_sinks();
}

void Session::feed_sinks() {
  moved();
  const std::vector<vb::PanelFrame> frames = board().take_frames();
  for (const vb::PanelFrame& f : frames) {
    last_frame_time_ = f.time;
    last_frame_ = f.image;
    for (const auto& sink : sinks_) sink->frame(*this, f);
  }
  const std::vector<vb::BusEvent> trace = board().take_bus_trace();
  for (const auto& sink : sinks_) {
    if (!trace.empty()) sink->bus(*this, trace);
    sink->flush();
  }
}

bool Session::firmware_failed() const {
  switch (engine_->halt()) {
    case Engine::Halt::None: return false;
    case Engine::Halt::ErrorHandler: return board().config().crystal_present;
    case Engine::Halt::FaultHandler:
    case Engine::Halt::Fault:
    case Engine::Halt::Other: break;
  }
  return true;
}

}  // namespace pelkin::session
