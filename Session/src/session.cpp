// Session: the script's buttons go into the board's own timeline up front (those after a wait
// once the wait is over), so they change at exactly their times however the run is cut; the
// script's other actions stop the run at their times, and so do the looks of the waits. What
// the run produces goes to the sinks.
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

// While a wait on the player record waits, the record is read at every boundary of this much
// virtual time: the firmware's tick, which paces every change the player makes.
constexpr vb::Ticks kLookEvery = vb::kTicksPerMs;

vb::Ticks next_boundary(vb::Ticks t) { return (t / kLookEvery + 1) * kLookEvery; }

// Every action of the script: those it fixes and those after its waits.
template <typename F>
void for_each_action(const Script& s, F f) {
  for (const ScriptAction& a : s.actions) f(a);
  for (const ScriptWait& w : s.waits) {
    for (const ScriptAction& a : w.after) f(a);
  }
}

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
      if (a.kind == ScriptAction::Kind::Snapshot && end_ && a.time > *end_) {
        throw std::runtime_error("snapshot at line " + std::to_string(a.line) + " (" +
                                 time_text(a.time) + ") is after the end of the run (" +
                                 std::to_string(*options_.end_ms) + " ms)");
      }
    }
    for_each_action(*script_, [this](const ScriptAction& a) {
      if (a.kind == ScriptAction::Kind::Snapshot) {
        require_writable_folder(fs::path(script_->snapshot_path(a)).parent_path(),
                                "snapshot at line " + std::to_string(a.line));
      }
      const bool expect = a.kind == ScriptAction::Kind::Expect;
      if (!expect && a.kind != ScriptAction::Kind::Wait) return;
      if (needs_player(expect ? script_->check(a).expect : script_->wait(a).check.expect) &&
          !engine_->read_symbol(kPlayerSymbol, kPlayerHeadBytes)) {
        throw std::runtime_error(printable(script_->name, 400) + ":" + std::to_string(a.line) +
                                 ": the firmware has no player record to check (symbol '" +
                                 kPlayerSymbol + "')");
      }
    });
    schedule_ = std::make_unique<ScriptSchedule>(*script_);
  }

  // The outputs: each checks its file or folder as it is made, before anything runs. The frames
  // folder first, as it is made when missing and may be where pictures of failed frames go.
  if (!options_.frames_dir.empty()) add_sink(make_frames_folder(options_.frames_dir, options_.png_style));
  if (!options_.trace_path.empty()) {
    add_sink(make_bus_trace(options_.trace_path));
    board().record_signals(true);
  }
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

  follow_script_end();
  if (script_) {
    for (const ScriptAction& a : script_->actions) {
      if (a.kind != ScriptAction::Kind::Press && a.kind != ScriptAction::Kind::Release) continue;
      // Changes after the end of the run would never happen; leave them out.
      if (end_ && a.time > *end_) continue;
      board().schedule_button(a.button, a.time, a.kind == ScriptAction::Kind::Press);
    }
  }
}

void Session::follow_script_end() {
  script_end_ = ScriptEnd::No;
  if (!script_ || !end_) return;
  if (script_->end_ms && *end_ == vb::ms(*script_->end_ms)) {
    script_end_ = ScriptEnd::EndLine;
  } else if (*end_ == vb::ms(script_->length_ms())) {
    // An end line after a wait without `within` has no latest time: the run lasts the script's
    // length unless that line comes first.
    script_end_ = script_->end ? ScriptEnd::EndLine : ScriptEnd::LastEvent;
  }
  update_script_end();
}

void Session::update_script_end() {
  switch (script_end_) {
    case ScriptEnd::No: break;
    case ScriptEnd::EndLine:
      if (schedule_->end()) end_ = *schedule_->end();
      break;
    case ScriptEnd::LastEvent:
      if (script_->waits.empty()) {
        end_ = script_->latest;
      } else if (waiting_.empty() && schedule_->next() == nullptr) {
        // Every line that can still come has come.
        end_ = last_action_time_;
      }
      break;
  }
}

void Session::add_sink(std::unique_ptr<Sink> sink) { sinks_.push_back(std::move(sink)); }

void Session::set_end_ms(std::optional<uint64_t> end_ms) {
  end_.reset();
  if (end_ms) end_ = vb::ms(*end_ms);
  follow_script_end();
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
    // The frames since the last look may still meet a wait on the frame; the waits still
    // waiting then end with the run.
    look_at_waits(true);
    const std::vector<Waiting> left = std::move(waiting_);
    waiting_.clear();
    for (const Waiting& w : left) {
      end_wait(w, WaitEnd{WaitEnd::How::RunEnded, w.action.time, now(), panel(), engine_->player(),
                          frames_received()});
    }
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
  if (!schedule_) return;
  // The panel as the actions due now see it, taken once for all of them: nothing runs between.
  std::optional<vb::PanelImage> frame;
  for (const ScriptAction* next = schedule_->next(); next != nullptr && next->time <= now();
       next = schedule_->next()) {
    const ScriptAction a = *next;  // a wait met here adds to the schedule
    schedule_->take();
    last_action_time_ = std::max(last_action_time_, a.time);
    if (a.kind == ScriptAction::Kind::Snapshot) snapshot_(script_->snapshot_path(a));
    if (a.kind == ScriptAction::Kind::Press || a.kind == ScriptAction::Kind::Release) continue;
    if (!frame) frame = panel();
    for (const auto& sink : sinks_) sink->action(*this, a, *frame);
    if (a.kind == ScriptAction::Kind::Wait) start_wait(a);
  }
  update_script_end();
}

void Session::start_wait(const ScriptAction& a) {
  const ScriptWait& w = script_->wait(a);
  Waiting waiting{a, std::nullopt, needs_player(w.check.expect)};
  if (w.within) waiting.deadline = a.time + *w.within;
  const WaitEnd seen{WaitEnd::How::Met, a.time, a.time, panel(), engine_->player(), frames_received()};
  ExpectInput in{seen.frame, seen.player, seen.frames_received};
  in.draw_rows = false;
  if (check_expectation(w.check.expect, in).passed) return end_wait(waiting, seen);
  if (waiting.deadline && *waiting.deadline <= a.time) {
    WaitEnd out = seen;
    out.how = WaitEnd::How::TimedOut;
    return end_wait(waiting, out);
  }
  if (waiting_.empty()) {
    next_look_ = next_boundary(now());
    unseen_frames_.clear();
  }
  waiting_.push_back(waiting);
}

vb::Ticks Session::next_stop(vb::Ticks t) const {
  vb::Ticks stop = std::min(t, now() + kMaxStride);
  if (schedule_ && schedule_->next() != nullptr) {
    // The next action stops the run at its time: a snapshot is taken there, and the switch
    // records are looked at as a button changes (the change itself is the board's affair).
    stop = std::min(stop, schedule_->next()->time);
  }
  if (!waiting_.empty()) stop = std::min(stop, next_look_);
  for (const Waiting& w : waiting_) {
    if (w.deadline) stop = std::min(stop, *w.deadline);
  }
  return stop;
}

void Session::look_at_waits(bool closing) {
  if (waiting_.empty()) return;
  const bool boundary = !closing && now() >= next_look_;
  bool deadline = false;
  for (const Waiting& w : waiting_) deadline = deadline || (w.deadline && now() >= *w.deadline);
  if (!boundary && !deadline && !closing) return;
  const std::optional<PlayerView> player = engine_->player();
  const vb::PanelImage shown = panel();
  std::vector<Waiting> over;
  std::vector<WaitEnd> ends;
  std::vector<Waiting> still;
  for (const Waiting& w : waiting_) {
    const ScriptCheck& c = script_->wait(w.action).check;
    const bool due = w.deadline && now() >= *w.deadline;
    // The instant of this look for the player record: the boundary, or the deadline before it.
    const vb::Ticks look = due && (!boundary || *w.deadline < next_look_) ? *w.deadline : next_look_;
    std::optional<WaitEnd> end;
    if (w.on_player) {
      // The record is read at the boundaries (and the wait's own deadline) only, so the instant
      // found does not depend on where other lines cut the run.
      if (!boundary && !due) {
        still.push_back(w);
        continue;
      }
      ExpectInput in{shown, player, frames_received()};
      in.draw_rows = false;
      if (check_expectation(c.expect, in).passed) {
        end = WaitEnd{WaitEnd::How::Met, w.action.time, look, shown, player, frames_received()};
      }
    } else {
      for (const vb::PanelFrame& f : unseen_frames_) {
        if (f.time < w.action.time) continue;  // before this wait began
        if (w.deadline && f.time > *w.deadline) break;
        ExpectInput in{f.image, player, f.index + 1};
        in.draw_rows = false;
        if (check_expectation(c.expect, in).passed) {
          end = WaitEnd{WaitEnd::How::Met, w.action.time, f.time, f.image, player, f.index + 1};
          break;
        }
      }
    }
    if (!end && due) {
      end = WaitEnd{WaitEnd::How::TimedOut, w.action.time, *w.deadline, shown, player,
                    frames_received()};
    }
    if (end) {
      over.push_back(w);
      ends.push_back(*end);
    } else {
      still.push_back(w);
    }
  }
  waiting_ = std::move(still);
  unseen_frames_.clear();
  if (boundary) next_look_ = next_boundary(now());
  for (size_t i = 0; i < over.size(); ++i) end_wait(over[i], ends[i]);
}

void Session::end_wait(const Waiting& w, WaitEnd end) {
  for (const auto& sink : sinks_) sink->wait_over(*this, w.action, end);
  if (end.how == WaitEnd::How::RunEnded) return;
  for (const ScriptAction& a : schedule_->resolve_wait(w.action.index, end.instant)) {
    if (a.kind != ScriptAction::Kind::Press && a.kind != ScriptAction::Kind::Release) continue;
    if (end_ && a.time > *end_) continue;
    // A change due before this look (a frame's time lies a little back) comes now.
    board().schedule_button(a.button, std::max(a.time, now()), a.kind == ScriptAction::Kind::Press);
  }
  update_script_end();
}

bool Session::finished() const {
  return (end_ && now() >= *end_) || engine_->debugger() == Engine::Debugger::Killed;
}

void Session::advance_to(vb::Ticks t) {
  take_actions_due();  // those at the current time, such as time 0
  if (end_) t = std::min(t, *end_);
  engine_->serve_debugger(std::chrono::milliseconds(0));
  while (now() < t && !engine_->held()) {
    engine_->run_to(next_stop(t));
    feed_sinks();
    look_at_waits();
    take_actions_due();
    // A wait met or a line come may have brought the end nearer.
    if (end_) t = std::min(t, *end_);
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
  const bool frame_waits =
      std::any_of(waiting_.begin(), waiting_.end(), [](const Waiting& w) { return !w.on_player; });
  for (const vb::PanelFrame& f : frames) {
    last_frame_time_ = f.time;
    last_frame_ = f.image;
    if (frame_waits) unseen_frames_.push_back(f);
    for (const auto& sink : sinks_) sink->frame(*this, f);
  }
  const std::vector<vb::BusEvent> trace = board().take_bus_trace();
  const std::vector<vb::Board::Signal> signals = board().take_signals();
  for (const auto& sink : sinks_) {
    if (!trace.empty()) sink->bus(*this, trace);
    if (!signals.empty()) sink->signals(*this, signals);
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
