// The properties every run of the firmware must keep, whatever the buttons do: checks on what a
// run shows at one moment, kept apart from the runs so that they can be tried on fixtures.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "vb/time.h"

namespace pelkin::fuzz {

// How far outside [0, 1] the position may lie between two playback calls: the firmware brings
// it back into [0, 1] at the start of each call and then advances it by one step, so the screen
// and a sample between calls may see it one step beyond either end. The largest step is twice
// the base of 0.001 of the track (winding forward, or playing at speed 2).
inline constexpr float kPositionSlack = 0.002f;

// The player record as sane: its flag word holds nothing but its five one-bit flags, the
// position is a number within [-kPositionSlack, 1 + kPositionSlack], the speed is one of 0.5,
// 1, 1.5 and 2, and the theme word is 0 or 1. `head` is the head of the record (session::kPlayerHeadBytes bytes) and `theme` the
// theme word, both as the firmware lays them out. Until the firmware has set the player up
// (`set_up` false) the record is the zero-filled static it starts as, and a speed of 0 is what it
// holds then. Returns what is wrong, or nothing; a head or theme of the wrong size is wrong too.
std::optional<std::string> check_player_record(std::span<const uint8_t> head,
                                               std::span<const uint8_t> theme, bool set_up);

// Frames at least this far apart: the firmware starts a refresh 51 ticks or more after the one
// before. A frame's time is its STOP, a transfer after the start, and the transfer's length
// varies by some microseconds with where the firmware was in its loop; so 51 ms less a tenth of
// a millisecond (the engines' own time bound) between two STOPs.
inline constexpr vb::Ticks kMinFrameGap = vb::ms(51) - vb::us(100);

// Follows the frames of one run from samples of the panel's frame count and the time of the
// latest frame, taken often (every millisecond) so that no two frames fall between two samples
// unnoticed: two frames between samples are closer than a sample's interval.
class FrameSpacing {
 public:
  // One sample; returns what is wrong with the frames received since the last one, or nothing.
  std::optional<std::string> observe(uint64_t frames, std::optional<vb::Ticks> last_frame_time);

 private:
  uint64_t frames_ = 0;
  std::optional<vb::Ticks> last_;
};

}  // namespace pelkin::fuzz
