/*
 * Implements the two property checks. check_player_record reads the flag word and the theme word
 * straight from their byte spans and takes position and speed from session::decode_player,
 * returning the first fault it meets. FrameSpacing keeps the previous sample's frame count and
 * latest frame time in its two fields and compares each new sample with them. The messages are
 * formatted with snprintf.
 */
#include "fuzz/checks.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "session/player.h"

namespace pelkin::fuzz {
namespace {

// A word of the record as the firmware laid it out (little-endian on the chip and on the PC).
uint32_t word_at(std::span<const uint8_t> bytes) {
  // Byte 0 is the least significant, so the bytes 01 00 00 00 give 1.
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

std::string number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

}  // namespace

std::optional<std::string> check_player_record(std::span<const uint8_t> head,
                                               std::span<const uint8_t> theme, bool set_up) {
  // The sizes are checked before any byte is read, so word_at and decode_player below only ever
  // see spans of the sizes the firmware lays out.
  if (head.size() != session::kPlayerHeadBytes || theme.size() != session::kThemeBytes) {
    return "no player record to read";
  }
  // The flag word whole: the decoder keeps only the five flags, and stray bits are the point.
  const uint32_t flags = word_at(head);
  // Any bit above the low five fails: 0x00000021 is reported because of bit 5.
  if ((flags & ~0x1Fu) != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "player flag word 0x%08x has bits beyond its five flags", flags);
    return text;
  }
  const session::PlayerView view = *session::decode_player(head, theme);
  const float position = view.position;
  // Written as a negation so that a NaN position, for which both comparisons are false, is
  // reported too.
  if (!(position >= -kPositionSlack && position <= 1.0f + kPositionSlack)) {
    return "player position " + number(static_cast<double>(position)) +
           " outside [-0.002, 1.002] (one step beyond the track at most)";
  }
  const float speed = view.speed;
  // A record not yet set up with speed 0 passes without its speed and theme checked; one not set
  // up but with a nonzero speed is held to every check.
  if (!set_up && speed == 0.0f) return std::nullopt;
  // Exact comparison works because 0.5, 1, 1.5 and 2 are exact in binary floating point.
  if (speed != 0.5f && speed != 1.0f && speed != 1.5f && speed != 2.0f) {
    return "player speed " + number(static_cast<double>(speed)) + " is none of 0.5, 1, 1.5, 2";
  }
  const uint32_t white = word_at(theme);
  if (white > 1) return "theme word " + std::to_string(white) + " is neither 0 nor 1";
  return std::nullopt;
}

std::optional<std::string> FrameSpacing::observe(uint64_t frames,
                                                 std::optional<vb::Ticks> last_frame_time) {
  const uint64_t before = frames_;
  const std::optional<vb::Ticks> previous = last_;
  // The new sample becomes the baseline before any return, so a fault is reported once and the
  // next sample is measured from this one.
  frames_ = frames;
  last_ = last_frame_time;
  // No new frame since the last sample; a count that falls is also taken silently as the new
  // baseline.
  if (frames <= before) return std::nullopt;
  auto at = [](vb::Ticks t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f s", vb::to_seconds(t));
    return std::string(text);
  };
  // From a count of 3 to 5 in one sample, two frames came within a millisecond of each other, well
  // under the 51 ms between refreshes.
  if (frames > before + 1) {
    return std::to_string(frames - before) + " frames between two samples, up to " +
           (last_frame_time ? at(*last_frame_time) : std::string("?")) +
           ": closer than 51 ms";
  }
  // The first frame has no earlier time and is not checked. A STOP at 1.0505 s after one at 1.0000
  // s is 50.5 ms, under the 50.9 ms bound, and is reported.
  if (previous && last_frame_time && *last_frame_time < *previous + kMinFrameGap) {
    return "frame " + std::to_string(frames) + " at " + at(*last_frame_time) + ", " +
           number(static_cast<double>(vb::to_ns(*last_frame_time - *previous)) / 1e6) +
           " ms after the one before (at least 51 ms, less 0.1 ms for the transfer)";
  }
  return std::nullopt;
}

}  // namespace pelkin::fuzz
