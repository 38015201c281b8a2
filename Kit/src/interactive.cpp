#include "kit/status.h"
#include "kit/interactive.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

namespace pelkin::kit {
namespace {
// How long a message (what a key did, what the switch filter did) stays on screen.
constexpr auto kFilterMessageTime = std::chrono::seconds(4);
// Single-stepping gives up after this much virtual time without a frame (no panel, a halted
// firmware), so the key never hangs the front end.
constexpr vb::Ticks kStepLimit = vb::seconds(1);
// The first whole millisecond at or after `t`.
vb::Ticks next_whole_ms(vb::Ticks t) { return (t + vb::kTicksPerMs - 1) / vb::kTicksPerMs * vb::kTicksPerMs; }
}  // namespace

Interactive::Interactive(Session& session, double rate) : session_(session), pacer_(rate) {}

void Interactive::apply(Button b) {
  Held& h = state(b);
  h.pending = false;
  const bool want = down(b);
  if (want == session_.button_down(b)) return;
  // Between two whole milliseconds the change waits for the next one (run_until stops there).
  if (session_.now() % vb::kTicksPerMs != 0) {
    h.pending = true;
    return;
  }
  session_.set_button(b, want);
  if (recorder_ != nullptr) recorder_->button(session_.now(), b, want);
}

void Interactive::apply_pending() {
  for (int i = 0; i < kButtonCount; ++i) {
    if (held_[static_cast<size_t>(i)].pending) apply(static_cast<Button>(i));
  }
}

void Interactive::hold(Button b, bool& source, bool down) {
  Held& h = state(b);
  // The instant the change takes effect.
  const vb::Ticks now = next_whole_ms(session_.now());
  if (down && !source) {
    if (!session_.button_down(b)) h.since = now;
  } else if (!down && source && min_hold_ > 0 && now < h.since + min_hold_) {
    // Let go too soon: the button stays down as a tap to the end of the minimum hold.
    const vb::Ticks until = h.since + min_hold_;
    h.tap_until = h.tap_until ? std::max(*h.tap_until, until) : until;
  }
  source = down;
  apply(b);
}

void Interactive::hold_by_key(Button b, bool down) { hold(b, state(b).key, down); }

void Interactive::hold_by_pointer(Button b, bool down) { hold(b, state(b).pointer, down); }

void Interactive::tap(Button b) {
  state(b).tap_until = next_whole_ms(session_.now()) + kTapHold;
  apply(b);
}

void Interactive::toggle_latch(Button b) {
  Held& h = state(b);
  h.latched = !h.latched;
  if (!h.latched) h.tap_until.reset();
  apply(b);
}

void Interactive::advance() { advance_until(std::nullopt); }

void Interactive::advance_until(std::optional<Pacer::Clock::time_point> deadline) {
  if (session_.held()) {
    // A debugger holds the firmware: time stands still, and the pace starts afresh from where
    // the run stands once it lets go.
    session_.serve_debugger(std::chrono::milliseconds(0));
    held_by_debugger_ = true;
    return;
  }
  if (held_by_debugger_) {
    held_by_debugger_ = false;
    resync();
  }
  // Whole milliseconds, so that the person's presses take effect the moment they come.
  const vb::Ticks target = pacer_.target(session_.now());
  run_until(std::max(session_.now(), target / vb::kTicksPerMs * vb::kTicksPerMs), deadline);
}

void Interactive::run_until(vb::Ticks target, std::optional<Pacer::Clock::time_point> deadline) {
  apply_pending();
  // With a deadline, in a few pieces (none shorter than a display frame at real time), so as to
  // look at the clock between them.
  const vb::Ticks piece = std::max(vb::ms(20), (target - std::min(target, session_.now())) / 4);
  while (session_.now() < target && !session_.finished() && !session_.held()) {
    if (deadline && Pacer::Clock::now() >= *deadline) {
      // The machine cannot keep this pace: what is left counts as a stall, and the pace takes
      // up afresh from here, so no pace holds a frame longer than the unpaced one does.
      resync();
      break;
    }
    vb::Ticks stop = target;
    if (deadline) stop = std::min(stop, session_.now() + piece);
    // A change waiting for the next whole millisecond, and the earliest tap release on the way.
    for (const Held& h : held_) {
      if (h.pending) stop = std::min(stop, next_whole_ms(session_.now() + 1));
      if (h.tap_until) stop = std::min(stop, std::max(*h.tap_until, session_.now() + 1));
    }
    session_.advance_to(stop);
    for (int i = 0; i < kButtonCount; ++i) {
      Held& h = held_[static_cast<size_t>(i)];
      if (h.tap_until && session_.now() >= *h.tap_until) {
        h.tap_until.reset();
        h.pending = true;
      }
    }
    apply_pending();
  }
}

void Interactive::advance_within(std::chrono::milliseconds budget) {
  const auto end = Pacer::Clock::now() + budget;
  do {
    const vb::Ticks before = session_.now();
    advance_until(end);
    if (session_.now() == before) break;  // paused, held, finished, or no further to go now
  } while (pacer_.rate() == 0 && Pacer::Clock::now() < end);
}

void Interactive::step_frame() {
  const uint64_t frames = session_.frames_received();
  const vb::Ticks limit = session_.now() + kStepLimit;
  while (session_.frames_received() == frames && session_.now() < limit && !session_.finished() &&
         !session_.held()) {
    run_until(next_whole_ms(session_.now() + 1), std::nullopt);
  }
  if (session_.frames_received() == frames && !session_.held()) set_note("no frame within a second");
}

bool Interactive::command(Command c) {
  const vb::Ticks now = session_.now();
  note_.clear();
  switch (c) {
    case Command::None: break;
    case Command::Pause: pacer_.toggle_pause(now); break;
    case Command::StepFrame:
      if (!pacer_.paused()) pacer_.toggle_pause(now);
      step_frame();
      pacer_.resync(session_.now());
      break;
    case Command::Faster: pacer_.faster(now); break;
    case Command::Slower: pacer_.slower(now); break;
    case Command::RealTime: pacer_.real_time(now); break;
    case Command::Screenshot:
      if (screenshot) {
        // A screenshot that cannot be saved ends the run like any other failed output.
        const std::string name = screenshot_name(now);
        screenshot(name);
        set_note("saved " + name);
      }
      break;
    case Command::Checkpoint:
      if (recorder_ == nullptr) {
        set_note("not recording: start with --record FILE for checkpoints");
      } else {
        set_note(recorder_->checkpoint(session_));
      }
      break;
    case Command::Colour:
    case Command::Help: break;  // handled by the front end
    case Command::Quit: return false;
  }
  return true;
}

void Interactive::set_note(std::string text) {
  note_ = std::move(text);
  note_since_ = std::chrono::steady_clock::now();
}

std::string Interactive::note() const {
  if (note_.empty() || std::chrono::steady_clock::now() - note_since_ > kFilterMessageTime) return {};
  return note_;
}

std::string Interactive::filter_message() {
  const size_t events = session_.switch_watch().events().size();
  const auto now = std::chrono::steady_clock::now();
  if (events != filter_events_) {
    filter_events_ = events;
    filter_since_ = now;
  }
  if (events == 0 || now - filter_since_ > kFilterMessageTime) return {};
  return switch_message(session_);
}

std::string screenshot_name(vb::Ticks t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "pelkin-%.3fs.png", vb::to_seconds(t));
  return buf;
}

}  // namespace pelkin::kit
