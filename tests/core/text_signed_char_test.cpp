// Built with a signed plain char, against the library built the same way: the codes 0x80 to
// 0xFF (Windows-1251 letters and signs) are negative chars there and must still draw.
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

#include "font_tahoma_8_prop.h"
#include "frame_text.h"
#include "gfx_lib.h"

namespace {

using pelkin::test::Frame;
using pelkin::test::FramesEqual;
using pelkin::test::kFrameBytes;
using pelkin::test::set_frame_pixel;

static_assert(std::is_signed_v<char>, "this suite is meant for a signed plain char");

TEST(TextWithSignedChar, UpperHalfCodesDrawTheirGlyphs) {
  for (int code = 0x80; code <= 0xFF; ++code) {
    Frame frame(kFrameBytes, 0);
    GFX_Draw_Char_1_Byte(frame.data(), 0, 0, static_cast<char>(code), 0);
    Frame expected(kFrameBytes, 0);
    const unsigned char* glyph = &font_tahoma_8[11 * (code - 0x20)];
    for (int row = 1; row <= 10; ++row)
      for (int col = 0; col < 8; ++col)
        if ((glyph[row] >> (7 - col)) & 1) set_frame_pixel(expected.data(), col, row, true);
    EXPECT_TRUE(FramesEqual(expected, frame)) << "code " << code;
    EXPECT_EQ(chSpacing, glyph[0] + 1) << "code " << code;
  }
}

TEST(TextWithSignedChar, CyrillicStringAdvancesByTheLetterWidths) {
  Frame frame(kFrameBytes, 0), reference(kFrameBytes, 0);
  char text[] = "\xD1\xFA\xE5\xF8\xFC";  // the first word of the Cyrillic pangram
  GFX_Output_String(frame.data(), 2, 3, text, 0, 1);
  const uint8_t at[] = {2, 9, 16, 22, 30};
  for (int i = 0; i < 5; ++i) GFX_Draw_Char_1_Byte(reference.data(), at[i], 3, text[i], 1);
  EXPECT_TRUE(FramesEqual(reference, frame));
}

}  // namespace
