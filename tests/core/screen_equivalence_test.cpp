// Every frame of the player screen against the screen's steps done the plain way (pixel by
// pixel, the C library's print, the double-precision marks: gfx_reference.h), over every
// combination of the flags and theme with speeds and positions of the model and beyond it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "frame_text.h"
#include "gfx_reference.h"
#include "menu_interface.h"
#include "oled.h"
#include "vistrel.h"

// The panel driver's bus set-up reports failures through the program's Error_Handler. Drawing
// never reaches the bus; this one keeps the firmware's program entry out of the test binary.
extern "C" void Error_Handler(void) { std::abort(); }

namespace {

namespace ref = pelkin::test::ref;

TEST(ScreenEquivalence, EveryFlagThemeSpeedAndPosition) {
  Example_GFX_IconInit();
  const float speeds[] = {0.5f, 1.0f, 1.5f, 2.0f, 1.05f, 0.95f, 1.0500001f, 0.25f,
                          9.96f, 12.5f, -1.5f, 0.0f};
  const float positions[] = {0.0f, 0.37f, 0.5f, 0.999f, 1.0f, 1.004f, -0.004f, 0.0078125f};
  int frames = 0;
  for (uint32_t flags = 0; flags < 32; ++flags) {
    for (int theme = 0; theme < 2; ++theme) {
      for (float speed : speeds) {
        for (float position : positions) {
          ref::ScreenState s;
          s.play = flags & 1u;
          s.loop = flags & 2u;
          s.pressed_start = flags & 4u;
          s.pressed_forward = flags & 8u;
          s.pressed_backward = flags & 16u;
          s.currenttime = position;
          s.speed = speed;
          s.white_theme = theme;
          uint8_t expected[512];
          ref::screen(expected, s);

          PlayerTypeDef p;
          std::memset(&p, 0, sizeof p);
          p.play = s.play;
          p.loop = s.loop;
          p.pressed_start = s.pressed_start;
          p.pressed_forward = s.pressed_forward;
          p.pressed_backward = s.pressed_backward;
          p.currenttime = position;
          p.speed = speed;
          menu_white_theme = theme;
          std::memset(oled_buf, 0xA5, sizeof oled_buf);  // whatever the last frame left
          Example_GFX_CreateFrame(&p);
          ASSERT_TRUE(pelkin::test::FramesEqual(expected, oled_buf))
              << "flags " << flags << " theme " << theme << " speed " << speed << " position "
              << position;
          ++frames;
        }
      }
    }
  }
  EXPECT_EQ(frames, 32 * 2 * 12 * 8);
}

}  // namespace
