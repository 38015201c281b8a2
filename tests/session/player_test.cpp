// The player record's decoder: the bytes both engines read, and their inverse.
#include <gtest/gtest.h>

#include <vector>

#include "session/player.h"

namespace pelkin::session {
namespace {

TEST(PlayerRecord, FlagsPositionSpeedAndTheme) {
  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    std::vector<uint8_t> theme;
    PlayerView expected;
  };
  // 0.25f = 0x3E800000, 1.5f = 0x3FC00000, little-endian.
  const Case cases[] = {
      {"stopped at the start, dark", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F}, {0, 0, 0, 0},
       {.speed = 1.0f}},
      {"playing and looping at x1.5, white",
       {0x03, 0, 0, 0, 0, 0, 0x80, 0x3E, 0, 0, 0xC0, 0x3F}, {1, 0, 0, 0},
       {.play = true, .loop = true, .position = 0.25f, .speed = 1.5f, .white_theme = true}},
      {"buttons reported pressed; higher flag bits ignored",
       {0x1C | 0xE0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F}, {},
       {.pressed_start = true, .pressed_forward = true, .pressed_backward = true, .speed = 1.0f}},
      {"a theme word of the wrong size counts as dark", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {1, 0}, {}},
  };
  for (const Case& c : cases) {
    const auto v = decode_player(c.record, c.theme);
    ASSERT_TRUE(v.has_value()) << c.what;
    EXPECT_EQ(*v, c.expected) << c.what;
  }
}

TEST(PlayerRecord, ShortRecordIsNoPlayer) {
  const std::vector<uint8_t> record(kPlayerHeadBytes - 1, 0);
  EXPECT_FALSE(decode_player(record).has_value());
}

TEST(PlayerRecord, EncodeIsTheInverse) {
  const PlayerView v{.play = true, .pressed_forward = true, .position = 0.7f, .speed = 0.5f,
                     .white_theme = true};
  const auto head = encode_player_head(v);
  const auto theme = encode_theme(v.white_theme);
  EXPECT_EQ(decode_player(head, theme), v);
}

}  // namespace
}  // namespace pelkin::session
