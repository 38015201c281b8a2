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
}  // namespace

Interactive::Interactive(Session& session, double rate) : session_(session), pacer_(rate) {}

void Interactive::apply(Button b) {
  const Held& h = state(b);
  const bool want = h.key || h.pointer || h.latched || h.tap_until.has_value();
  if (want != session_.button_down(b)) session_.set_button(b, want);
}

void Interactive::hold(Button b, bool& source, bool down) {
  Held& h = state(b);
  const vb::Ticks now = session_.now();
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
  state(b).tap_until = session_.now() + kTapHold;
  apply(b);
}

void Interactive::toggle_latch(Button b) {
  Held& h = state(b);
  h.latched = !h.latched;
  if (!h.latched) h.tap_until.reset();
  apply(b);
}

void Interactive::advance() {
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
  const vb::Ticks target = pacer_.target(session_.now());
  while (session_.now() < target && !session_.finished() && !session_.held()) {
    // Stop at the earliest pending tap release on the way.
    vb::Ticks stop = target;
    for (const Held& h : held_) {
      if (h.tap_until) stop = std::min(stop, std::max(*h.tap_until, session_.now() + 1));
    }
    session_.advance_to(stop);
    for (int i = 0; i < kButtonCount; ++i) {
      Held& h = held_[static_cast<size_t>(i)];
      if (h.tap_until && session_.now() >= *h.tap_until) {
        h.tap_until.reset();
        apply(static_cast<Button>(i));
      }
    }
  }
}

void Interactive::advance_within(std::chrono::milliseconds budget) {
  const auto end = Pacer::Clock::now() + budget;
  do {
    const vb::Ticks before = session_.now();
    advance();
    if (session_.now() == before) break;  // paused, held, finished, or no further to go now
  } while (pacer_.rate() == 0 && Pacer::Clock::now() < end);
}

void Interactive::step_frame() {
  const uint64_t frames = session_.frames_received();
  const vb::Ticks limit = session_.now() + kStepLimit;
  while (session_.frames_received() == frames && session_.now() < limit && !session_.finished() &&
         !session_.held()) {
    session_.advance_to(session_.now() + vb::ms(1));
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
