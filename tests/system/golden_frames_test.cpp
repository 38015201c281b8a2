// Frames the panel shows in the player's telling states, compared bit for bit with the pictures
// in tests/system/golden, and the image with the alternative screen showing the same frames.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "firmware_run.h"
#include "frame_text.h"

namespace pelkin::test {
namespace {

using vb::Button;

// One scripted session. `checkpoints` are the moments whose last received frame is kept.
struct Checkpoint {
  const char* golden;
  uint64_t at_ms;
};

const Checkpoint kCheckpoints[] = {
    {"start", 100},              // the first frame
    {"play_pressed", 420},       // pause sign in the lit block while the button is held
    {"playing", 520},
    {"forward_pressed", 680},
    {"backward_pressed", 840},
    {"loop_on", 960},
    {"speed_1_5", 1080},
    {"speed_2_0", 1200},
    {"speed_0_5", 1320},
    {"white_theme", 1480},
    {"near_end", 1650},
    {"end_of_track", 1800},
};

void script(FirmwareRun& run) {
  // The first press of each button only arms its switch filter; forward and backward held
  // together move nothing while stopped. Every later press acts on its first pass.
  for (Button b : vb::kAllButtons) run.tap(b, 100, 100);
  run.tap(Button::Play, 300, 150);
  run.tap(Button::Forward, 560, 140);
  run.tap(Button::Backward, 720, 140);
  run.tap(Button::Loop, 880);
  run.tap(Button::Speed, 1000);  // 1.5
  run.tap(Button::Speed, 1120);  // 2.0
  run.tap(Button::Speed, 1240);  // 0.5
  run.tap(Button::Speed, 1360);  // 1.0
  run.tap(Button::Theme, 1400);
  run.tap(Button::Theme, 1520);
  run.tap(Button::Loop, 1560);
}

// Runs the session and returns the kept frames, in checkpoint order.
std::vector<vb::PanelImage> session(FirmwareRun& run) {
  script(run);
  std::vector<vb::PanelImage> kept;
  for (const Checkpoint& c : kCheckpoints) {
    if (std::string(c.golden) == "near_end") {
      // Move the position close to the end as a debugger would: 1 % of the track is left.
      run.run_to_ms(1600);
      run.player().currenttime = 0.99f;
    }
    run.run_to_ms(c.at_ms);
    kept.push_back(run.frame_at(c.at_ms));
  }
  return kept;
}

TEST(GoldenFrames, TellingStatesOfThePlayerScreen) {
  FirmwareRun run(vistrel_image_path());
  const std::vector<vb::PanelImage> frames = session(run);
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_TRUE(MatchesGolden(kCheckpoints[i].golden, frames[i].data()));
  }
  EXPECT_EQ(run.player().play, 0u) << "the track ended with loop off";
  EXPECT_EQ(run.board().unmodelled_accesses(), 0u);
}

TEST(GoldenFrames, AlternativeScreenImageShowsTheSameFrames) {
  FirmwareRun vistrel(vistrel_image_path());
  FirmwareRun tarnoby(tarnoby_image_path());
  session(vistrel);
  session(tarnoby);
  const std::vector<vb::PanelFrame>& a = vistrel.board().frames();
  const std::vector<vb::PanelFrame>& b = tarnoby.board().frames();
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a[i].time, b[i].time);
    ASSERT_TRUE(FramesEqual(a[i].image.data(), b[i].image.data()));
  }
}

}  // namespace
}  // namespace pelkin::test
