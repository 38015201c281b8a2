// What the window and the terminal front ends share: pacing, the buttons as the person holds
// them, and the commands of the key map.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "controls.h"
#include "pacer.h"
#include "session/session.h"

namespace pelkin::sim {

using namespace pelkin::session;

// A tapped button stays down this long in virtual time: longer than the firmware's 70 ms
// switch filter, so that a tap always counts as a press.
inline constexpr vb::Ticks kTapHold = vb::ms(150);

class Interactive {
 public:
  Interactive(Session& session, double rate);

  Session& session() { return session_; }
  const Pacer& pacer() const { return pacer_; }
  // Takes the pace up afresh from now, after the program itself was stopped for a while.
  void resync() { pacer_.resync(session_.now()); }

  // Moves virtual time on as the pace says, releasing tapped buttons at their exact times.
  void advance();

  // Sources that hold a button down; the button is down while any of them holds it.
  void hold_by_key(Button b, bool down);
  void hold_by_pointer(Button b, bool down);
  // Presses now and releases kTapHold later (a repeated tap while down extends the hold).
  void tap(Button b);
  // Latches the button down, or lets a latched button go.
  void toggle_latch(Button b);
  bool latched(Button b) const { return state(b).latched; }
  bool down(Button b) const { return session_.button_down(b); }

  // Runs a key command. Returns false for Quit. `screenshot` saves the picture for Screenshot.
  bool command(Command c);
  std::function<void(const std::filesystem::path&)> screenshot;

  // A short note for the status line (what the last command did), empty if none.
  const std::string& note() const { return note_; }

 private:
  struct Held {
    bool key = false;
    bool pointer = false;
    bool latched = false;
    std::optional<vb::Ticks> tap_until;
  };
  const Held& state(Button b) const { return held_[static_cast<size_t>(b)]; }
  Held& state(Button b) { return held_[static_cast<size_t>(b)]; }
  void apply(Button b);
  void step_frame();

  Session& session_;
  Pacer pacer_;
  std::array<Held, kButtonCount> held_{};
  std::string note_;
};

// "pelkin-12.345s.png": a screenshot name from the virtual time.
std::string screenshot_name(vb::Ticks t);

}  // namespace pelkin::sim
