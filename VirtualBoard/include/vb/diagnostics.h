// What the board noticed about the firmware's use of it: accesses that no model implements,
// writes that were ignored, hardware rules the firmware broke. Every such event is recorded (a
// test asserts on the list) and each kind is printed once to stderr, with a count at the end.
#pragma once

#include <cstdint>
#include <string>

#include "vb/time.h"

namespace vb {

enum class DiagKind : uint8_t {
  Unmapped,     // no register at this address: the access reached no model (reads return 0)
  Unmodelled,   // a known register or bit field that the model does not implement was used
  ClockOff,     // access to a peripheral whose RCC clock is off: write ignored, read gave 0
  RuleBroken,   // the firmware broke a hardware rule (value out of range, write while locked...)
  Unsupported,  // a mode or feature the models do not cover (I2C master receiver, scrolling...)
};

const char* to_string(DiagKind kind);

struct Diagnostic {
  Ticks time = 0;
  DiagKind kind = DiagKind::Unmapped;
  std::string model;    // "I2C1", "RCC", "GPIOB", "SSD1306", ...
  std::string reg;      // register name as RM0008 spells it, or "" when there is none
  uint32_t address = 0; // chip address of the access, 0 when not an access
  uint32_t value = 0;   // value written (or read), or the offending bits
  std::string message;  // what happened and what was ignored
};

// One line: "[12.345 ms] RuleBroken I2C1 CCR @0x4000541C value 0x00000002: ...".
std::string to_string(const Diagnostic& d);

}  // namespace vb
