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

// The switch records on both CPUs: the sizes the firmware's symbols have (180 bytes on the chip,
// 208 on a 64-bit PC), and every field read back from where the firmware puts it.
TEST(PlayerRecord, SwitchRecordsOnBothPointerWidths) {
  EXPECT_EQ(player_record_bytes(4), 180u);
  EXPECT_EQ(player_record_bytes(8), 208u);
  EXPECT_EQ(player_record_bytes(2), 0u);
  SwitchViews sw{};
  for (size_t i = 0; i < sw.size(); ++i) {
    sw[i] = {.bound = true, .filter_ms = 70, .active = i % 2 == 0, .was_active = i % 3 == 0,
             .stamp = static_cast<uint32_t>(1000 + i)};
  }
  sw[static_cast<size_t>(vb::Button::Speed)].bound = false;
  const PlayerView head{.play = true, .position = 0.5f, .speed = 1.0f};
  for (size_t p : {4u, 8u}) {
    SCOPED_TRACE(p);
    const std::vector<uint8_t> record = encode_player_record(head, sw, p);
    ASSERT_EQ(record.size(), player_record_bytes(p));
    EXPECT_EQ(decode_switches(record, p), sw);
    EXPECT_EQ(decode_player(record), head);
    EXPECT_FALSE(decode_switches(std::span(record).first(record.size() - 1), p).has_value());
  }
  // Hand-placed on the chip: the play record is the second, at 12 + 28; its stamp is its last
  // word.
  std::vector<uint8_t> chip(180, 0);
  chip[12 + 28 + 24] = 0x34;
  chip[12 + 28 + 25] = 0x12;
  EXPECT_EQ((*decode_switches(chip, 4))[static_cast<size_t>(vb::Button::Play)].stamp, 0x1234u);
  // On the PC the records start at 16 and take 32 bytes each; the loop record is the sixth.
  std::vector<uint8_t> pc(208, 0);
  pc[16 + 5 * 32 + 20] = 70;  // filter time, after the 8-byte pointer
  EXPECT_EQ((*decode_switches(pc, 8))[static_cast<size_t>(vb::Button::Loop)].filter_ms, 70u);
}

// The watch, fed samples as a session takes them: at each contact change and after running.
TEST(SwitchWatch, ArmedFilteredAndLostPresses) {
  using vb::Button;
  constexpr size_t play = static_cast<size_t>(Button::Play);
  struct Sample {
    bool down;
    uint32_t stamp;
    uint32_t tick;
    std::vector<SwitchEventKind> expected;  // events of this sample, all for play
  };
  const Sample samples[] = {
      {false, 0, 10, {}},                            // reset: no stamp
      {true, 0, 100, {}},                            // pressed; the firmware has not looked yet
      {true, 101, 110, {SwitchEventKind::Armed}},    // the first press took a stamp
      {false, 101, 140, {}},                         // released: the stamp stays
      {true, 101, 150, {SwitchEventKind::Filtered}},  // pressed 49 ms after the stamp
      {false, 101, 180, {}},
      {true, 101, 300, {}},                          // long after: counts, nothing to say
      {false, 0, 401, {SwitchEventKind::Bounced}},   // released between the two reads
      {true, 0, 500, {}},
      {false, 501, 520, {SwitchEventKind::Armed}},   // that next press only armed again
      {true, 501, 700, {}},
      {false, 705, 720, {SwitchEventKind::Bounced, SwitchEventKind::Armed}},  // lost, re-armed
  };
  SwitchWatch watch;
  size_t seen = 0;
  for (size_t i = 0; i < std::size(samples); ++i) {
    const Sample& s = samples[i];
    SCOPED_TRACE("sample " + std::to_string(i));
    std::array<bool, vb::kButtonCount> down{};
    down[play] = s.down;
    SwitchViews sw{};
    for (SwitchView& v : sw) v = {.bound = true, .filter_ms = 70};
    sw[play].stamp = s.stamp;
    watch.observe(down, sw, s.tick);
    std::vector<SwitchEventKind> got;
    for (; seen < watch.events().size(); ++seen) {
      EXPECT_EQ(watch.events()[seen].button, Button::Play);
      got.push_back(watch.events()[seen].kind);
    }
    EXPECT_EQ(got, s.expected);
  }
  EXPECT_EQ(watch.bounces()[play], 2u);
  EXPECT_TRUE(watch.armed(Button::Play));
  EXPECT_FALSE(watch.armed(Button::Theme));
  SwitchViews sw{};
  sw[play].filter_ms = 70;
  EXPECT_EQ(describe({Button::Play, SwitchEventKind::Armed, 0}, sw),
            "play armed: this press only arms its 70 ms filter");
  EXPECT_EQ(describe({Button::Play, SwitchEventKind::Filtered, 0}, sw),
            "play press filtered: it came within 70 ms of the last");
  EXPECT_EQ(describe({Button::Play, SwitchEventKind::Bounced, 0}, sw),
            "play released between the two reads: the next press only arms");
}

}  // namespace
}  // namespace pelkin::session
