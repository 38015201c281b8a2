// Safety of the whole library: absent buffers and records, writes kept inside the 512 bytes,
// and the header used from C.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>

#include "frame_text.h"
#include "gfx_lib.h"

extern "C" uint8_t gfx_header_check_draw(uint8_t* frame);

namespace {

using pelkin::test::Frame;
using pelkin::test::FramesEqual;
using pelkin::test::kFrameBytes;
using pelkin::test::set_frame_pixel;

TEST(GfxNull, AbsentBufferDrawsNothing) {
  GFX_LineHandleTypeDef line = {0, 0, 10, 10, 1};
  GFX_TriangleHandleTypeDef triangle = {0, 0, 10, 0, 5, 5, 1, 1};
  GFX_ArcHandleTypeDef arc = {10, 10, 5, 0, 359, 1, 1};
  GFX_RectangleHandleTypeDef rectangle = {0, 0, 10, 10, 1, 1};
  GFX_CircleHandleTypeDef circle = {10, 10, 5, 1, 1};
  // Each call would draw into a real buffer; with none it must return without a fault
  // (the sanitizer build turns any access into a failure).
  GFX_Clean_Buffer_Frame(nullptr, 512);
  GFX_Draw_Pixel(nullptr, 1, 1, 1);
  GFX_Invertion_Area(nullptr, 0, 0, 128, 32);
  GFX_Invertion_Display(nullptr);
  GFX_Draw_Line(nullptr, &line);
  __GFX_Draw_Line(nullptr, 0, 0, 10, 10, 1);
  GFX_Draw_Triangle(nullptr, &triangle);
  __GFX_Draw_Triangle(nullptr, 0, 0, 10, 0, 5, 5, 1);
  GFX_Draw_Arc(nullptr, &arc);
  __GFX_Draw_Arc(nullptr, 10, 10, 5, 0, 359, 1);
  GFX_Draw_Rectangle(nullptr, &rectangle);
  __GFX_Draw_Rectangle(nullptr, 0, 0, 10, 10, 1);
  __GFX_Draw_Rectangle_Filled(nullptr, 0, 0, 10, 10, 1);
  GFX_Draw_Circle(nullptr, &circle);
  __GFX_Draw_Circle(nullptr, 10, 10, 5, 1);
  __GFX_Draw_Circle_Filled(nullptr, 10, 10, 5, 1);
  SUCCEED();
}

TEST(GfxNull, AbsentRecordDrawsNothing) {
  Frame f(kFrameBytes, 0x3C);
  const Frame before = f;
  GFX_Draw_Line(f.data(), nullptr);
  GFX_Draw_Triangle(f.data(), nullptr);
  GFX_Draw_Arc(f.data(), nullptr);
  GFX_Draw_Rectangle(f.data(), nullptr);
  GFX_Draw_Circle(f.data(), nullptr);
  EXPECT_TRUE(FramesEqual(before, f));
}

// Random arguments, over the whole range of every parameter, for every operation: nothing is
// ever written outside the 512 bytes of the frame. Guard bytes on both sides catch a stray
// write in any build; the sanitizer build also catches a stray read.
TEST(GfxBounds, RandomArgumentsNeverWriteOutsideTheFrame) {
  constexpr size_t kGuard = 256;
  constexpr uint8_t kGuardByte = 0xA5;
  std::array<uint8_t, kGuard + kFrameBytes + kGuard> memory;
  memory.fill(kGuardByte);
  uint8_t* frame = memory.data() + kGuard;
  std::mt19937 rng(2024);
  auto u8 = [&] { return static_cast<uint8_t>(rng()); };
  auto u16 = [&] { return static_cast<uint16_t>(rng()); };
  for (int i = 0; i < 20000; ++i) {
    const uint8_t c = u8();
    switch (rng() % 12) {
      case 0: GFX_Draw_Pixel(frame, u8(), u8(), c); break;
      case 1: GFX_Invertion_Area(frame, u16() % 160, u16() % 40, u16() % 160, u16() % 40); break;
      case 2: GFX_Invertion_Area(frame, u16(), u16(), u16(), u16()); break;
      case 3: __GFX_Draw_Line(frame, u8(), u8(), u8(), u8(), c); break;
      case 4: __GFX_Draw_Triangle(frame, u8(), u8(), u8(), u8(), u8(), u8(), c); break;
      case 5: {  // short angle ranges anywhere in 0..65535, so the run stays quick
        uint16_t from = u16();
        __GFX_Draw_Arc(frame, u8(), u8(), u8(), from, static_cast<uint16_t>(from + rng() % 400), c);
        break;
      }
      case 6: {
        uint16_t from = u16();
        const uint16_t to = static_cast<uint16_t>(from + rng() % 200);
        GFX_ArcHandleTypeDef h = {u8(), u8(), u8(), from, to, c, 1};
        GFX_Draw_Arc(frame, &h);
        break;
      }
      case 7: __GFX_Draw_Rectangle(frame, u8(), u8(), u8(), u8(), c); break;
      case 8: __GFX_Draw_Rectangle_Filled(frame, u8(), u8(), u8(), u8(), c); break;
      case 9: __GFX_Draw_Circle(frame, u8(), u8(), u8(), c); break;
      case 10: __GFX_Draw_Circle_Filled(frame, static_cast<int8_t>(u8()), static_cast<int8_t>(u8()),
                                        static_cast<int8_t>(u8()), c); break;
      case 11: {
        GFX_CircleHandleTypeDef h = {u8(), u8(), u8(), c, 1};
        GFX_Draw_Circle(frame, &h);
        break;
      }
    }
    if (i % 1000 == 0) GFX_Invertion_Display(frame);
  }
  // The arc's far end of the angle range, once in full.
  __GFX_Draw_Arc(frame, 64, 16, 255, 0, 65535, 1);
  GFX_Clean_Buffer_Frame(frame, kFrameBytes);
  for (size_t i = 0; i < kGuard; ++i) {
    ASSERT_EQ(kGuardByte, memory[i]) << "byte " << kGuard - i << " before the frame";
    ASSERT_EQ(kGuardByte, memory[kGuard + kFrameBytes + i]) << "byte " << i << " after the frame";
  }
  for (int i = 0; i < kFrameBytes; ++i) ASSERT_EQ(0, frame[i]) << "byte " << i;
}

TEST(GfxHeader, UsableFromC) {
  Frame f(kFrameBytes, 0xFF);
  const uint8_t column_2 = gfx_header_check_draw(f.data());
  // Column 2 of rows 0 to 7: the line over rows 0-3 and the pixel in row 7.
  Frame expected = f;
  for (int y = 0; y < 8; ++y) set_frame_pixel(expected.data(), 2, y, y <= 3 || y == 7);
  EXPECT_TRUE(FramesEqual(expected, f));
  EXPECT_EQ(f[2], column_2);
}

}  // namespace
