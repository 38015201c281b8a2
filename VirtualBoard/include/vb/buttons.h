// The six push buttons of the board: each connects its pin to ground while pressed (active low);
// a released button leaves the pin to the pin's pull configuration.
#pragma once

#include <array>
#include <cstdint>

namespace vb {

enum class Button : uint8_t { Theme, Loop, Backward, Play, Forward, Speed };

inline constexpr int kButtonCount = 6;
inline constexpr std::array<Button, kButtonCount> kAllButtons = {
    Button::Theme, Button::Loop, Button::Backward, Button::Play, Button::Forward, Button::Speed};

// A pin of the chip: port letter 'A'..'E' and pin number 0..15.
struct PinId {
  char port;
  uint8_t pin;
  bool operator==(const PinId&) const = default;
};

constexpr PinId button_pin(Button b) {
  switch (b) {
    case Button::Theme: return {'A', 6};
    case Button::Loop: return {'A', 7};
    case Button::Backward: return {'B', 0};
    case Button::Play: return {'B', 1};
    case Button::Forward: return {'B', 10};
    case Button::Speed: return {'B', 11};
  }
  return {'A', 0};
}

const char* to_string(Button b);

// What something outside the chip does to a pin.
enum class PinDrive : uint8_t { None, Low, High };

}  // namespace vb
