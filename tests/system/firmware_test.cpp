// The whole firmware running on the virtual board: start-up, frame pacing, the buttons'
// effects as the panel shows them, and the firmware's behaviour without a panel or a crystal.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "firmware_run.h"
#include "frame_text.h"

namespace pelkin::test {
namespace {

using native::RunState;
using vb::Button;

// The last lit column of the position bar (row 30) in a dark-theme picture, -1 for none.
int bar_end(const vb::PanelImage& img) {
  int last = -1;
  for (int x = 0; x < 128; ++x)
    if (vb::image_pixel(img, x, 30)) last = x;
  return last;
}

// The first press of each button after start-up only arms its switch filter. Pressing all six
// together for 100 ms arms them without changing anything: forward and backward held together
// move nothing while stopped.
void arm_all_buttons(FirmwareRun& run, uint64_t at_ms) {
  for (Button b : vb::kAllButtons) run.tap(b, at_ms, 100);
}

TEST(Firmware, FirstFrameComesOnTheFirstPassAfterTick50AsSixteenTransactions) {
  FirmwareRun run(vistrel_image_path());
  run.record_frame_starts();
  ASSERT_EQ(run.run_to_tick(50, 1000), RunState::Suspended);
  EXPECT_TRUE(transactions(run.board().bus_trace()).empty())
      << "nothing goes to the panel before the first frame";

  run.run_to_ms(100);
  ASSERT_FALSE(run.frame_start_ticks().empty());
  EXPECT_EQ(run.frame_start_ticks()[0], 51u);
  ASSERT_EQ(run.board().frame_count(), 1u);

  const std::vector<Transaction> tx = transactions(run.board().bus_trace());
  ASSERT_EQ(tx.size(), 16u);
  for (unsigned page = 0; page < 4; ++page) {
    SCOPED_TRACE(page);
    const std::vector<std::vector<uint8_t>> commands = {
        {0x00, static_cast<uint8_t>(0xB0 + page)}, {0x00, 0x00}, {0x00, 0x10}};
    for (unsigned i = 0; i < 3; ++i) {
      const Transaction& t = tx[page * 4 + i];
      EXPECT_EQ(t.address, 0x78);
      EXPECT_EQ(t.bytes, commands[i]);
      EXPECT_TRUE(t.stopped);
    }
    const Transaction& data = tx[page * 4 + 3];
    EXPECT_EQ(data.address, 0x78);
    ASSERT_EQ(data.bytes.size(), 129u);
    EXPECT_EQ(data.bytes[0], 0x40);
    EXPECT_EQ(std::memcmp(data.bytes.data() + 1, run.frame_buffer() + 128 * page, 128), 0);
  }
  EXPECT_EQ(run.board().unmodelled_accesses(), 0u);
}

TEST(Firmware, FramesBeginEvery51TicksEachSixteenTransactions) {
  FirmwareRun run(vistrel_image_path());
  run.record_frame_starts();
  arm_all_buttons(run, 100);
  run.tap(Button::Play, 300, 200);  // playing, with the play button held for a while
  run.run_to_ms(1500);

  const std::vector<uint32_t>& starts = run.frame_start_ticks();
  ASSERT_GE(starts.size(), 25u);
  for (size_t i = 1; i < starts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(starts[i] - starts[i - 1], 51u);
    EXPECT_LE(starts[i] - starts[i - 1], 52u) << "a refresh takes far less than the period";
  }
  const size_t frames = run.board().frame_count();
  const size_t tx = transactions(run.board().bus_trace()).size();
  EXPECT_GE(tx, 16 * frames);
  EXPECT_LT(tx, 16 * (frames + 1)) << "only the refresh under way may be incomplete";
}

TEST(Firmware, FirstPlayPressAfterStartUpOnlyArmsTheButton) {
  FirmwareRun run(vistrel_image_path());
  run.tap(Button::Play, 200, 100);
  run.run_to_ms(260);
  EXPECT_EQ(run.player().pressed_start, 0u) << "inside the 70 ms filter";
  run.run_to_ms(290);
  EXPECT_EQ(run.player().pressed_start, 1u);
  run.run_to_ms(500);
  EXPECT_EQ(run.player().play, 0u);
  EXPECT_EQ(run.player().currenttime, 0.0f);

  run.tap(Button::Play, 600, 100);
  run.run_to_ms(602);
  EXPECT_EQ(run.player().play, 1u) << "the next press starts playback at once";
  run.run_to_ms(1200);
  EXPECT_GT(run.player().currenttime, 0.04f);
  EXPECT_GT(bar_end(run.frame_at(1200)), 4);
}

TEST(Firmware, PlayingToTheEndStopsWithLoopOffAndGoesOnWithLoopOn) {
  for (bool loop : {false, true}) {
    SCOPED_TRACE(loop ? "loop on" : "loop off");
    FirmwareRun run(vistrel_image_path());
    arm_all_buttons(run, 100);
    run.tap(Button::Play, 300);
    if (loop) run.tap(Button::Loop, 300);
    run.run_to_ms(400);
    ASSERT_EQ(run.player().play, 1u);
    ASSERT_EQ(run.player().loop, loop ? 1u : 0u);

    // Move the position close to the end, as a debugger would: the last 2 % of the track.
    run.player().currenttime = 0.98f;
    run.run_to_ms(600);
    EXPECT_EQ(bar_end(run.frame_at(600)), 127) << "the full bar just before the end";
    run.run_to_ms(800);  // 20 updates of 0.001: past the end
    EXPECT_EQ(run.player().play, loop ? 1u : 0u);
    if (loop) {
      EXPECT_GT(run.player().currenttime, 0.0f);
      EXPECT_LT(run.player().currenttime, 0.02f);
    } else {
      EXPECT_EQ(run.player().currenttime, 0.0f);
      EXPECT_EQ(bar_end(run.frame_at(800)), 0);
    }
  }
}

TEST(Firmware, ThemeButtonFlipsTheWholeScreen) {
  FirmwareRun run(vistrel_image_path());
  arm_all_buttons(run, 100);
  run.tap(Button::Theme, 500);
  run.run_to_ms(480);
  const vb::PanelImage dark = run.frame_at(480);
  run.run_to_ms(700);
  EXPECT_EQ(run.theme(), 1);
  vb::PanelImage white = run.frame_at(700);
  for (uint8_t& b : white) b = static_cast<uint8_t>(~b);
  EXPECT_TRUE(FramesEqual(dark.data(), white.data()));

  run.tap(Button::Theme, 800);
  run.run_to_ms(1000);
  EXPECT_EQ(run.theme(), 0);
  EXPECT_TRUE(FramesEqual(dark.data(), run.frame_at(1000).data()));
}

TEST(Firmware, WindingMovesTheBar) {
  FirmwareRun run(vistrel_image_path());
  arm_all_buttons(run, 100);
  run.press_at(Button::Forward, 400);
  run.release_at(Button::Forward, 900);
  run.press_at(Button::Backward, 1000);
  run.release_at(Button::Backward, 1200);
  run.run_to_ms(380);
  EXPECT_EQ(bar_end(run.frame_at(380)), 0);

  // An update needs more than 10 ms since the last one, and a refresh holds the loop for
  // about 12.5 ms without updates being made up: in 500 ms between 20 and 45 updates.
  run.run_to_ms(950);
  const float wound = run.player().currenttime;
  const float forward_updates = wound / 0.002f;
  EXPECT_NEAR(forward_updates, std::round(forward_updates), 0.01f) << "steps of 2 x 0.001";
  EXPECT_GE(forward_updates, 20.0f);
  EXPECT_LE(forward_updates, 45.5f);
  EXPECT_EQ(bar_end(run.frame_at(950)), static_cast<int>(wound * 128.0f));
  EXPECT_EQ(run.player().play, 0u) << "winding does not start playback";

  run.run_to_ms(1300);
  const float back_updates = (wound - run.player().currenttime) / 0.001f;
  EXPECT_NEAR(back_updates, std::round(back_updates), 0.01f) << "steps of 0.001 back";
  EXPECT_GE(back_updates, 8.0f);
  EXPECT_LE(back_updates, 18.5f);
  EXPECT_LT(bar_end(run.frame_at(1300)), bar_end(run.frame_at(950)));
}

TEST(Firmware, WithoutAPanelTheLoopKeepsServingButtonsAndPlayback) {
  vb::BoardConfig config;
  config.panel_present = false;
  FirmwareRun run(vistrel_image_path(), test_board(config));
  run.record_frame_starts();
  arm_all_buttons(run, 100);
  run.tap(Button::Play, 300);
  run.tap(Button::Theme, 400);
  ASSERT_EQ(run.run_to_ms(1400), RunState::Suspended);

  EXPECT_EQ(run.player().play, 1u);
  EXPECT_EQ(run.theme(), 1);
  EXPECT_NEAR(run.player().currenttime, 0.1f, 0.01f) << "1.1 s of playback at speed 1";
  EXPECT_EQ(run.board().frame_count(), 0u);

  const std::vector<Transaction> tx = transactions(run.board().bus_trace());
  ASSERT_FALSE(tx.empty());
  EXPECT_TRUE(std::none_of(tx.begin(), tx.end(), [](const Transaction& t) { return t.address_ack; }));
  const std::vector<uint32_t>& starts = run.frame_start_ticks();
  ASSERT_GE(starts.size(), 20u) << "refreshes are still attempted at the frame pace";
  for (size_t i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i] - starts[i - 1], 51u);
}

TEST(Firmware, PacingRunsOnAcrossTheWrapOfTheTick) {
  FirmwareRun run(vistrel_image_path());
  run.record_frame_starts();
  run.run_to_ms(200);
  const size_t before = run.frame_start_ticks().size();
  run.tick() = 0xFFFFFF80u;  // 128 ms before the wrap
  run.run_to_ms(700);

  const std::vector<uint32_t> starts(run.frame_start_ticks().begin() + before,
                                     run.frame_start_ticks().end());
  ASSERT_GE(starts.size(), 8u);
  EXPECT_GE(starts.front(), 0xFFFFFF80u);
  EXPECT_LT(starts.back(), 0x1000u) << "the run went past the wrap";
  for (size_t i = 1; i < starts.size(); ++i) {
    SCOPED_TRACE(i);
    const uint32_t gap = starts[i] - starts[i - 1];
    EXPECT_GE(gap, 51u) << "no burst";
    EXPECT_LE(gap, 52u) << "no pause";
  }
}

TEST(Firmware, WithoutTheCrystalStartUpEndsInErrorHandlerWithNothingDrawn) {
  vb::BoardConfig config;
  config.crystal_present = false;
  FirmwareRun run(vistrel_image_path(), test_board(config));
  EXPECT_EQ(run.run_to_ms(400), RunState::Halted);
  EXPECT_EQ(run.engine().halt_reason(), native::HaltReason::MaskedSpin);
  EXPECT_TRUE(run.engine().primask());
  EXPECT_GE(run.engine().halted_at(), vb::ms(100)) << "after the crystal's start-up timeout";
  const uint32_t tick = run.tick();
  run.run_to_ms(600);
  EXPECT_EQ(run.tick(), tick) << "the tick stands still with interrupts masked";
  EXPECT_TRUE(transactions(run.board().bus_trace()).empty());
  EXPECT_EQ(run.board().frame_count(), 0u);
}

// A module's panel is dark after power-up until its controller is set up. The shipped firmware
// relies on a panel that is already set up; the build option that sets it up at start-up makes
// the same first frame appear on a cold panel.
TEST(Firmware, ColdPanelNeedsTheStartUpOption) {
  FirmwareRun warm(vistrel_image_path());
  warm.run_to_ms(100);
  const vb::PanelImage expected = warm.frame_at(100);

  vb::BoardConfig cold_config;
  cold_config.panel_cold = true;
  FirmwareRun plain(vistrel_image_path(), test_board(cold_config));
  plain.run_to_ms(100);
  EXPECT_FALSE(plain.board().panel_glass_on());

  FirmwareRun with_init(oled_init_image_path(), test_board(cold_config));
  with_init.run_to_ms(100);
  EXPECT_TRUE(with_init.board().panel_glass_on());
  EXPECT_EQ(with_init.board().frame_count(), 1u);
  EXPECT_TRUE(FramesEqual(expected.data(), with_init.board().panel_image().data()));
}

}  // namespace
}  // namespace pelkin::test
