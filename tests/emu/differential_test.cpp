// Every frame the chip image sends during a run through every control against what the firmware built for
// the PC draws from the same player state and theme: Example_GFX_CreateFrame of the native
// image, called on the state read from the emulated image's RAM at the start of each frame.
// Run for the shipped image and for the one with the alternative screen module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <vector>

#include "chip_support.h"
#include "frame_text.h"

namespace pelkin::emu::test {
namespace {

std::string describe_state(const ScreenState& s) {
  std::ostringstream out;
  out << "play " << s.play << " loop " << s.loop << " start " << s.pressed_start << " forward "
      << s.pressed_forward << " backward " << s.pressed_backward << " position " << s.position
      << " speed " << s.speed << " white " << s.white_theme;
  return out.str();
}

class DifferentialTest : public ::testing::TestWithParam<const char*> {};

// Every control of the player: play and pause, loop, the jump to the end when winding back
// past the start with loop on, the stop at the end of the track with loop off, the speed
// cycle, winding both ways, and both themes.
void play_every_control(PlayerDriver& d) {
  using B = vb::Button;
  d.wait(100);
  for (B b : vb::kAllButtons) d.tap(b);  // the first press of each button only arms it
  ASSERT_TRUE(d.tap_until(B::Play, [](const ScreenState& s) { return s.play; }));
  d.wait(300);
  ASSERT_TRUE(d.tap_until(B::Loop, [](const ScreenState& s) { return s.loop; }));
  ASSERT_TRUE(d.tap_until(B::Play, [](const ScreenState& s) { return !s.play; }));
  for (int i = 0; i < 40 && d.state().position < 0.9f; ++i) d.hold(B::Backward, 100, 0);
  ASSERT_GE(d.state().position, 0.9f) << "winding back past the start jumps to the end";
  ASSERT_TRUE(d.tap_until(B::Loop, [](const ScreenState& s) { return !s.loop; }));
  // Playing from just before the end may reach it while the button is still being tapped.
  ASSERT_TRUE(d.tap_until(B::Play, [](const ScreenState& s) { return s.play || s.position < 0.5f; }));
  for (int i = 0; i < 40 && d.state().play; ++i) d.wait(100);
  ASSERT_FALSE(d.state().play) << "playback stops at the end of the track";
  ASSERT_EQ(d.state().position, 0.0f) << "and goes back to the start";
  ASSERT_TRUE(d.tap_until(B::Play, [](const ScreenState& s) { return s.play; }));
  for (int i = 0; i < 6; ++i) d.hold(B::Speed, 100, 200);
  d.hold(B::Forward, 600);
  d.hold(B::Backward, 300);
  ASSERT_TRUE(d.tap_until(B::Loop, [](const ScreenState& s) { return s.loop; }));
  ASSERT_TRUE(d.tap_until(B::Theme, [](const ScreenState& s) { return s.white_theme; }));
  d.wait(300);
  ASSERT_TRUE(d.tap_until(B::Theme, [](const ScreenState& s) { return !s.white_theme; }));
  d.wait(200);
}

TEST_P(DifferentialTest, EveryFrameMatchesTheNativeScreenOnTheSameState) {
  const auto image = chip_image(GetParam());
  if (!image) return;
  EmuBoard run(vb::BoardConfig{}, *image);
  FrameStarts starts(run.emu);
  PlayerDriver driver(run);
  play_every_control(driver);
  ASSERT_FALSE(run.emu.fault()) << describe(*run.emu.fault(), &run.emu.image());

  const std::vector<vb::PanelFrame> frames = run.board.take_frames();
  const auto& calls = starts.starts();
  ASSERT_GE(frames.size(), vb::to_ms(run.board.now()) / 51 - 2) << "a frame every 51 ms";
  // Each call draws one frame; the run may end while the last one is on its way.
  ASSERT_TRUE(calls.size() == frames.size() || calls.size() == frames.size() + 1)
      << calls.size() << " calls, " << frames.size() << " frames";

  NativeScreen native(native_image());
  int mismatches = 0;
  for (size_t i = 0; i < frames.size() && mismatches < 3; ++i) {
    const FrameBytes expected = native.draw(calls[i].state);
    const auto result = pelkin::test::FramesEqual(expected.data(), frames[i].image.data());
    if (!result) {
      ++mismatches;
      ADD_FAILURE() << "frame " << i << " at " << vb::to_ms(frames[i].time) << " ms, "
                    << describe_state(calls[i].state) << "\n"
                    << result.message();
    }
  }

  // The frames compared show every kind of state the screen has.
  std::set<float> speeds;
  bool white = false, dark = false, looped = false, wound_forward = false, wound_back = false,
       at_end = false;
  for (const auto& c : calls) {
    speeds.insert(c.state.speed);
    (c.state.white_theme ? white : dark) = true;
    looped |= c.state.loop;
    wound_forward |= c.state.pressed_forward;
    wound_back |= c.state.pressed_backward;
    at_end |= c.state.position > 0.99f;
  }
  EXPECT_EQ(speeds, (std::set<float>{0.5f, 1.0f, 1.5f, 2.0f}));
  EXPECT_TRUE(white && dark);
  EXPECT_TRUE(looped);
  EXPECT_TRUE(wound_forward && wound_back);
  EXPECT_TRUE(at_end);

  // The firmware's deepest stack stays inside its room.
  EXPECT_LT(run.emu.stack_high_water(), run.emu.image().require("Stack_Mem").size);
}

// One suite per image, so that the two run side by side.
std::string image_name(const ::testing::TestParamInfo<const char*>& info) {
  std::string name = info.param;
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}
INSTANTIATE_TEST_SUITE_P(Shipped, DifferentialTest, ::testing::Values("pelkin.elf"), image_name);
INSTANTIATE_TEST_SUITE_P(AlternativeScreen, DifferentialTest,
                         ::testing::Values("pelkin_tarnoby.elf"), image_name);

}  // namespace
}  // namespace pelkin::emu::test
