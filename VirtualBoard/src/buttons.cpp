#include "buttons.h"

#include <algorithm>
#include <vector>

#include "board_core.h"

namespace vb {

Buttons::Buttons(BoardCore& board, uint32_t bounce_ms, uint64_t seed)
    : board_(board) {
  bounce_ = ms(bounce_ms);
  rng_ = seed == 0 ? 0x9E3779B97F4A7C15ull : seed;
}

uint64_t Buttons::next_random() {
  // xorshift64: deterministic chatter for a given seed.
  rng_ ^= rng_ << 13;
  rng_ ^= rng_ >> 7;
  rng_ ^= rng_ << 17;
  return rng_;
}

void Buttons::schedule(Button b, Ticks at, bool pressed) {
  queue_.emplace(std::max(at, board_.time()), Change{b, true, pressed});
  board_.reschedule();
}

Ticks Buttons::next_event() const { return queue_.empty() ? kNever : queue_.begin()->first; }

void Buttons::set_pin(Button b, bool pressed) {
  const PinId pin = button_pin(b);
  board_.gpio[static_cast<size_t>(pin.port - 'A')]->set_external(pin.pin, pressed ? PinDrive::Low : PinDrive::None);
}

void Buttons::start_bounce(Button b, Ticks t, bool pressed) {
  // Chatter left over from an earlier change of this contact is dropped.
  for (auto it = queue_.begin(); it != queue_.end();) {
    it = (!it->second.contact && it->second.button == b) ? queue_.erase(it) : std::next(it);
  }
  set_pin(b, pressed);
  if (bounce_ == 0) return;
  // An even number of level flips at random times inside the bounce window, so the pin ends
  // where the contact is.
  const int flips = 2 * static_cast<int>(2 + next_random() % 4);
  std::vector<Ticks> times;
  for (int i = 0; i < flips; ++i) times.push_back(t + 1 + next_random() % bounce_);
  std::sort(times.begin(), times.end());
  bool level = pressed;
  for (Ticks at : times) {
    level = !level;
    queue_.emplace(at, Change{b, false, level});
  }
}

void Buttons::on_event(Ticks t) {
  while (!queue_.empty() && queue_.begin()->first <= t) {
    const auto [at, change] = *queue_.begin();
    queue_.erase(queue_.begin());
    if (change.contact) {
      const bool was = contact_[static_cast<size_t>(change.button)];
      contact_[static_cast<size_t>(change.button)] = change.pressed;
      if (was != change.pressed) start_bounce(change.button, at, change.pressed);
    } else {
      set_pin(change.button, change.pressed);
    }
  }
  board_.reschedule();
}

}  // namespace vb
