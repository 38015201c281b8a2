// What the window and the terminal front ends share: pacing, the buttons as the person holds
// them, and the commands of the key map.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "kit/controls.h"
#include "kit/pacer.h"
#include "kit/recorder.h"
#include "session/session.h"

namespace pelkin::kit {

using namespace pelkin::session;

// A tapped button stays down this long in virtual time: longer than the firmware's 70 ms
// switch filter, so that a tap always counts as a press. The window's keys and pointer hold a
// button at least this long by default too (--min-hold).
inline constexpr vb::Ticks kTapHold = vb::ms(150);

// While a debugger holds the firmware (or is awaited) the panel changes only with its steps:
// the window and the terminal then draw once in this long and spend the rest of it waiting for
// the debugger (which is answered at once), not spinning.
inline constexpr std::chrono::milliseconds kHeldFrame{100};

// Wall time an unpaced ("max") front end gives the firmware in each display frame.
inline constexpr std::chrono::milliseconds kFrameBudget{12};

class Interactive {
 public:
  Interactive(Session& session, double rate);

  Session& session() { return session_; }
  const Pacer& pacer() const { return pacer_; }
  // Takes the pace up afresh from now, after the program itself was stopped for a while.
  void resync() { pacer_.resync(session_.now()); }

  // Moves virtual time on as the pace says, releasing tapped buttons at their exact times.
  // While a debugger holds the firmware it only answers the debugger, and the pace resumes from
  // where the run stands when the hold ends.
  void advance();
  // advance() for one display frame of a front end: unpaced ("max") it goes on advancing for up
  // to `budget` of wall time; paced, one advance() that stops at `budget` too (the rest counts
  // as a stall, and the pace takes up afresh), so that no fixed pace runs faster than max.
  void advance_within(std::chrono::milliseconds budget);

  // Sources that hold a button down; the button is down while any of them holds it. A key or
  // pointer let go sooner than the minimum hold keeps the button down until that much virtual
  // time has passed since it went down, so a quick tap is still a press the firmware's filter
  // lets through. A change takes effect at a whole millisecond of virtual time (at once when the
  // run stands on one, else at the next), as a script's lines do, so a recording replays it
  // exactly.
  void hold_by_key(Button b, bool down);
  void hold_by_pointer(Button b, bool down);
  void set_min_hold(vb::Ticks t) { min_hold_ = t; }
  // Presses now and releases kTapHold later (a repeated tap while down extends the hold).
  void tap(Button b);
  // Latches the button down, or lets a latched button go.
  void toggle_latch(Button b);
  bool latched(Button b) const { return state(b).latched; }
  // Whether the person holds the button (by any source): on the board it goes down at the next
  // whole millisecond, if it is not down already.
  bool down(Button b) const {
    const Held& h = state(b);
    return h.key || h.pointer || h.latched || h.tap_until.has_value();
  }

  // Writes every button change and checkpoint (Command::Checkpoint) to `recorder` from now on;
  // null to stop. The recorder must outlive its use here.
  void set_recorder(Recorder* recorder) { recorder_ = recorder; }

  // Runs a key command. Returns false for Quit. `screenshot` saves the picture for Screenshot;
  // what it throws (a file that cannot be written) comes out of here.
  bool command(Command c);
  std::function<void(const std::filesystem::path&)> screenshot;

  // A short note for the message line (what the last command did), for a few wall seconds
  // after it; empty otherwise.
  std::string note() const;

  // What the firmware's switch filter did with the latest press ("play armed: ..."), for a few
  // wall seconds after it happened; empty otherwise.
  std::string filter_message();

 private:
  struct Held {
    bool key = false;
    bool pointer = false;
    bool latched = false;
    std::optional<vb::Ticks> tap_until;
    vb::Ticks since = 0;  // when the key or pointer took it down
    bool pending = false;  // a change waiting for the next whole millisecond
  };
  const Held& state(Button b) const { return held_[static_cast<size_t>(b)]; }
  Held& state(Button b) { return held_[static_cast<size_t>(b)]; }
  void apply(Button b);
  void apply_pending();
  void hold(Button b, bool& source, bool down);
  void advance_until(std::optional<Pacer::Clock::time_point> deadline);
  // Moves on to `t`, stopping at every instant where a held button changes, and (with a
  // deadline) when the wall clock passes it.
  void run_until(vb::Ticks t, std::optional<Pacer::Clock::time_point> deadline);
  void step_frame();

  Session& session_;
  Pacer pacer_;
  bool held_by_debugger_ = false;
  std::array<Held, kButtonCount> held_{};
  void set_note(std::string text);
  std::string note_;
  std::chrono::steady_clock::time_point note_since_{};
  vb::Ticks min_hold_ = 0;
  Recorder* recorder_ = nullptr;
  size_t filter_events_ = 0;
  std::chrono::steady_clock::time_point filter_since_{};
};

// "pelkin-12.345s.png": a screenshot name from the virtual time.
std::string screenshot_name(vb::Ticks t);

}  // namespace pelkin::kit
