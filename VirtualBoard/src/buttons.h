// The six buttons: contact changes (now or scheduled at a virtual time), the chatter of a
// bouncing contact, and the pin each one pulls to ground.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

#include "vb/buttons.h"
#include "vb/time.h"

namespace vb {

struct BoardCore;

struct ButtonsVars {
  struct Change {
    Button button;
    bool contact;  // true: the contact itself changes; false: only the pin level (chatter)
    bool pressed;
  };
  Ticks bounce_ = 0;
  uint64_t rng_ = 0;
  std::array<bool, kButtonCount> contact_{};
  std::multimap<Ticks, Change> queue_;  // equal times keep the order they were added in
};

class Buttons : private ButtonsVars {
 public:
  Buttons(BoardCore& board, uint32_t bounce_ms, uint64_t seed);

  void schedule(Button b, Ticks at, bool pressed);
  bool pressed(Button b) const { return contact_[static_cast<size_t>(b)]; }

  Ticks next_event() const;
  void on_event(Ticks t);

  using State = ButtonsVars;
  State save() const { return *this; }
  void restore(const State& s) { static_cast<ButtonsVars&>(*this) = s; }

 private:
  void set_pin(Button b, bool pressed);
  void start_bounce(Button b, Ticks t, bool pressed);
  uint64_t next_random();

  BoardCore& board_;
};

}  // namespace vb
