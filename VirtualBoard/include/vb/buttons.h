// The six push buttons of the board: each connects its pin to ground while pressed (active low);
// a released button leaves the pin to the pin's pull configuration.
#pragma once

#include <array>
#include <cstddef>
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

// Everything the tools know of one button, in the one place they all take it from: the name
// scripts and messages use, the pin it pulls low, the key that holds it in the front ends (its
// capital latches it; the digit 1 to 6 of its place in this table holds it too), its place
// among the switch records of the firmware's player record, and its label on screen.
struct ButtonFacts {
  Button button;
  const char* name;
  PinId pin;
  char key;
  uint8_t record_slot;
  const char* label;
};

inline constexpr std::array<ButtonFacts, kButtonCount> kButtonTable = {{
    {Button::Theme, "theme", {'A', 6}, 't', 0, "Theme"},
    {Button::Loop, "loop", {'A', 7}, 'l', 5, "Loop"},
    {Button::Backward, "backward", {'B', 0}, 'b', 3, "Backward"},
    {Button::Play, "play", {'B', 1}, 'p', 1, "Play"},
    {Button::Forward, "forward", {'B', 10}, 'f', 2, "Forward"},
    {Button::Speed, "speed", {'B', 11}, 's', 4, "Speed"},
}};

constexpr const ButtonFacts& button_facts(Button b) { return kButtonTable[static_cast<size_t>(b)]; }
constexpr PinId button_pin(Button b) { return button_facts(b).pin; }
// The label ("Theme", "Play", ...).
constexpr const char* to_string(Button b) { return button_facts(b).label; }

// The table is in the order of Button, so a button's place in it is its value.
static_assert([] {
  for (size_t i = 0; i < kButtonTable.size(); ++i) {
    if (static_cast<size_t>(kButtonTable[i].button) != i) return false;
  }
  return true;
}());

// What something outside the chip does to a pin.
enum class PinDrive : uint8_t { None, Low, High };

}  // namespace vb
