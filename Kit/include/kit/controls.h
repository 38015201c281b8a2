// What the keys of the interactive front ends do. The window and the terminal share one map, so
// a person who knows one knows the other.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "session/script.h"

namespace pelkin::kit {

using namespace pelkin::session;

// The page names these by number (Web/site/app.js): new ones go at the end.
enum class Command {
  None,
  Pause,       // pause or resume virtual time
  StepFrame,   // while paused: run until the panel has received one more frame
  Faster,      // double the pace
  Slower,      // halve the pace
  RealTime,    // back to real-time pace
  Screenshot,  // save what the panel shows as a PNG in the current folder
  Colour,      // next panel colour (window)
  Help,        // show or hide the key help
  Quit,
  Checkpoint,  // while recording: add a check of the frame and the player at this instant
};

// The button a character key stands for: the first letter of its name, or its place in the
// row of buttons, 1 to 6 (theme, loop, backward, play, forward, speed). Upper-case letters
// name the same buttons (the terminal uses them to latch a button down).
std::optional<Button> button_for_key(char key);

// The command of a character key, or None.
Command command_for_key(char key);

// Key summaries for the help lines of the front ends. The window's names its minimum hold
// (milliseconds; 0 for none).
std::string window_help(unsigned min_hold_ms);
inline constexpr std::string_view kTerminalHelp =
    "h help  q quit  t l b p f s / 1-6 tap a button  T L B P F S hold/release it  "
    "<- -> tap wind  space pause  n next frame  + - 0 pace  c screenshot  e checkpoint";

}  // namespace pelkin::kit
