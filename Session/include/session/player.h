// The player as the firmware holds it, decoded from the bytes of its record.
//
// Both engines read the same bytes (the symbols `player` and `menu_white_theme` of the image,
// little-endian on both CPUs): the native one from the loaded image's memory, the emulator from
// the emulated SRAM. What those bytes mean is said here and nowhere else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace pelkin::session {

struct PlayerView {
  bool play = false;
  bool loop = false;
  bool pressed_start = false;
  bool pressed_forward = false;
  bool pressed_backward = false;
  float position = 0.0f;  // fraction of the track, 0.0 start, 1.0 end
  float speed = 0.0f;
  bool white_theme = false;
  bool operator==(const PlayerView&) const = default;
};

// Symbols of the firmware that hold the player, and how many of their bytes are read.
inline constexpr const char* kPlayerSymbol = "player";
inline constexpr const char* kThemeSymbol = "menu_white_theme";
// The head of the player record: one word of flags packed from bit 0 (play, loop,
// pressed_start, pressed_forward, pressed_backward), then the position and the speed as
// single-precision floats. The switch records that follow are of no interest here.
inline constexpr size_t kPlayerHeadBytes = 12;
inline constexpr size_t kThemeBytes = 4;  // an int, 0 dark and 1 white

// Decodes the head of the player record and, when given, the theme word. Nothing when the
// record is shorter than its head (an image without the player); a theme of the wrong size
// counts as dark.
std::optional<PlayerView> decode_player(std::span<const uint8_t> record,
                                        std::span<const uint8_t> theme = {});

// The inverse, for tests that set a state and let the firmware draw it: the head of the record
// (flags, position, speed) and the theme word, as the firmware lays them out.
std::array<uint8_t, kPlayerHeadBytes> encode_player_head(const PlayerView& v);
std::array<uint8_t, kThemeBytes> encode_theme(bool white_theme);

}  // namespace pelkin::session
