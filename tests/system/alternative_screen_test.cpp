// The alternative screen against the player screen: both firmware images loaded side by side,
// each drawing into its own frame buffer from the same player states.
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "firmware_run.h"
#include "frame_text.h"
#include "native/firmware_image.h"
#include "menu_interface.h"

namespace pelkin::test {
namespace {

struct Screen {
  explicit Screen(const std::filesystem::path& path)
      : image(path),
        create_frame(image.function<void(PlayerTypeDef*)>("Example_GFX_CreateFrame")),
        theme(image.data<int>("menu_white_theme")),
        buffer(image.data<uint8_t>("oled_buf")) {}

  Frame draw(PlayerTypeDef p, int white) {
    *theme = white;
    create_frame(&p);
    return Frame(buffer, buffer + kFrameBytes);
  }

  native::FirmwareImage image;
  void (*create_frame)(PlayerTypeDef*);
  int* theme;
  uint8_t* buffer;
};

PlayerTypeDef random_player(std::mt19937& rng) {
  std::uniform_int_distribution<int> bit(0, 1);
  std::uniform_real_distribution<float> position(-0.003f, 1.003f);
  std::uniform_real_distribution<float> any_speed(0.0f, 9.9f);
  const float cycle[] = {0.5f, 1.0f, 1.5f, 2.0f, 1.05f, 0.95f, 10.0f, -1.0f};
  PlayerTypeDef p;
  std::memset(&p, 0, sizeof p);
  p.play = bit(rng);
  p.loop = bit(rng);
  p.pressed_start = bit(rng);
  p.pressed_forward = bit(rng);
  p.pressed_backward = bit(rng);
  p.currenttime = position(rng);
  p.speed = bit(rng) != 0 ? cycle[std::uniform_int_distribution<int>(0, 7)(rng)] : any_speed(rng);
  return p;
}

TEST(AlternativeScreen, DrawsTheSameFramesAsThePlayerScreen) {
  Screen vistrel(vistrel_image_path());
  Screen tarnoby(tarnoby_image_path());
  vistrel.image.function<void()>("Example_GFX_IconInit")();
  // tarnoby needs no set-up: its very first frame is complete.

  std::mt19937 rng(20240611);
  for (int i = 0; i < 3000; ++i) {
    const PlayerTypeDef p = random_player(rng);
    for (int white : {0, 1}) {
      ASSERT_TRUE(FramesEqual(vistrel.draw(p, white), tarnoby.draw(p, white)))
          << "state " << i << ": play " << p.play << " loop " << p.loop << " pressed "
          << p.pressed_start << p.pressed_forward << p.pressed_backward << " position "
          << p.currenttime << " speed " << p.speed << " white " << white;
    }
  }
}

TEST(AlternativeScreen, FirstFrameIsCompleteWithoutAnySetUp) {
  Screen vistrel(vistrel_image_path());
  Screen tarnoby(tarnoby_image_path());
  vistrel.image.function<void()>("Example_GFX_IconInit")();
  PlayerTypeDef p;
  std::memset(&p, 0, sizeof p);
  p.speed = 1.0f;
  EXPECT_TRUE(FramesEqual(vistrel.draw(p, 0), tarnoby.draw(p, 0)));
}

}  // namespace
}  // namespace pelkin::test
