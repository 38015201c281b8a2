// The SSD1306 panel on the bus: the command parser, RAM pointer movement, what the glass shows
// for each mapping, and the frames it counts.
#include <gtest/gtest.h>

#include "board_util.h"
#include "frame_text.h"

namespace {

using namespace vbtest;
using pelkin::test::FramesEqual;
using pelkin::test::frame_text;

std::vector<uint8_t> bytes(size_t n, uint8_t first = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

uint8_t ram(const vb::Board& b, int page, int seg) { return b.panel().gddram[static_cast<size_t>(page * 128 + seg)]; }

struct WrapCase {
  const char* name;
  std::vector<uint8_t> setup;  // commands (A0: columns land on their own segments)
  size_t count;                // data bytes 1, 2, 3, ...
  int last_page, last_seg;     // where the last byte landed
  int page, column;            // pointers afterwards
};

TEST(Panel, PointerMovementInEachAddressingMode) {
  const WrapCase cases[] = {
      {"page mode wraps to the page-mode column, same page", {0xA0, 0xB2, 0x00, 0x10}, 130, 2, 1, 2, 2},
      {"page mode from column 0x15", {0xA0, 0xB1, 0x05, 0x11}, 120, 1, 0x15 + 12, 1, 0x15 + 13},
      {"horizontal: a full 128 x 32 screen ends back at 0,0",
       {0xA0, 0x20, 0x00, 0x21, 0x00, 0x7F, 0x22, 0x00, 0x03}, 512, 3, 127, 0, 0},
      {"horizontal window 16..19, pages 1..2", {0xA0, 0x20, 0x00, 0x21, 0x10, 0x13, 0x22, 0x01, 0x02}, 6, 2, 0x11, 2, 0x12},
      {"vertical: pages first", {0xA0, 0x20, 0x01, 0x21, 0x00, 0x7F, 0x22, 0x00, 0x03}, 6, 1, 1, 2, 1},
      {"vertical window wraps both", {0xA0, 0x20, 0x01, 0x21, 0x08, 0x09, 0x22, 0x06, 0x07}, 4, 7, 9, 6, 8},
  };
  for (const auto& tc : cases) {
    PanelLink link;
    ASSERT_EQ(link.commands(tc.setup), I2cResult::Ok) << tc.name;
    ASSERT_EQ(link.data(bytes(tc.count)), I2cResult::Ok) << tc.name;
    EXPECT_EQ(ram(link.board, tc.last_page, tc.last_seg), static_cast<uint8_t>(tc.count)) << tc.name;
    EXPECT_EQ(link.board.panel().page, tc.page) << tc.name;
    EXPECT_EQ(link.board.panel().column, tc.column) << tc.name;
  }
}

TEST(Panel, SegmentRemapAppliesAsDataIsWritten) {
  PanelLink link;  // warm: A1
  ASSERT_EQ(link.commands({0xB0, 0x00, 0x10}), I2cResult::Ok);
  ASSERT_EQ(link.data({0x11}), I2cResult::Ok);
  EXPECT_EQ(ram(link.board, 0, 127), 0x11);
  ASSERT_EQ(link.commands({0xA0, 0x00, 0x10}), I2cResult::Ok);  // later data only
  ASSERT_EQ(link.data({0x22}), I2cResult::Ok);
  EXPECT_EQ(ram(link.board, 0, 0), 0x22);
  EXPECT_EQ(ram(link.board, 0, 127), 0x11);
}

struct GlassCase {
  const char* name;
  std::vector<uint8_t> setup;  // sent before `byte` goes to column 0 of page 0
  int x, y;                    // the one lit pixel, or -1 for none
  uint8_t byte = 0x01;         // RAM row 0 unless said otherwise
};

TEST(Panel, OrientationAndRowMapping) {
  const GlassCase cases[] = {
      {"warm module (A1, C8): top left", {}, 0, 0},
      {"A0 + C8: mirrored in x", {0xA0}, 127, 0},
      {"A1 + C0: mirrored in y", {0xC0}, 0, 31},
      {"A0 + C0: both", {0xA0, 0xC0}, 127, 31},
      {"start line 1 moves RAM row 1 to the top", {0x41}, -1, -1},
      {"start line 63 brings RAM row 0 one row down", {0x7F}, 0, 1},
      {"display offset 2 moves the picture up by two rows", {0xD3, 0x02}, 0, 0, 0x04},
      {"display offset 2 scrolls RAM row 0 off the glass", {0xD3, 0x02}, -1, -1},
      {"multiplex 16 under C8 scans only the lower half", {0xA8, 0x0F}, 0, 16},
      {"display off", {0xAE}, -1, -1},
      {"charge pump off", {0x8D, 0x10}, -1, -1},
  };
  for (const auto& tc : cases) {
    PanelLink link;
    std::vector<uint8_t> clear(128, 0);
    for (uint8_t p = 0; p < 8; ++p) {
      ASSERT_EQ(link.commands({static_cast<uint8_t>(0xB0 + p), 0x00, 0x10}), I2cResult::Ok);
      ASSERT_EQ(link.data(clear), I2cResult::Ok);
    }
    std::vector<uint8_t> setup = tc.setup;
    for (uint8_t c : {0xB0, 0x00, 0x10}) setup.push_back(c);
    ASSERT_EQ(link.commands(setup), I2cResult::Ok) << tc.name;
    ASSERT_EQ(link.data({tc.byte}), I2cResult::Ok) << tc.name;
    pelkin::test::Frame expected(512, 0);
    if (tc.x >= 0) expected[static_cast<size_t>(tc.x + 128 * (tc.y / 8))] = static_cast<uint8_t>(1u << (tc.y % 8));
    const vb::PanelImage img = link.board.panel_image();
    EXPECT_TRUE(FramesEqual(expected, pelkin::test::Frame(img.begin(), img.end()))) << tc.name;
  }
}

TEST(Panel, PixelPolarity) {
  PanelLink link;
  ASSERT_EQ(link.commands({0x20, 0x00, 0x21, 0x00, 0x7F, 0x22, 0x00, 0x03}), I2cResult::Ok);
  std::vector<uint8_t> picture(512, 0);
  picture[0] = 0x01;
  ASSERT_EQ(link.data(picture), I2cResult::Ok);
  vb::PanelImage img = link.board.panel_image();
  EXPECT_EQ(pelkin::test::lit_pixels(img.data()), (std::vector<pelkin::test::Pixel>{{0, 0}}));
  ASSERT_EQ(link.commands({0xA7}), I2cResult::Ok);  // inverse
  img = link.board.panel_image();
  EXPECT_EQ(pelkin::test::lit_pixels(img.data()).size(), 128u * 32u - 1u);
  EXPECT_FALSE(vb::image_pixel(img, 0, 0));
  ASSERT_EQ(link.commands({0xA6, 0xA5}), I2cResult::Ok);  // every pixel on, RAM untouched
  img = link.board.panel_image();
  EXPECT_EQ(pelkin::test::lit_pixels(img.data()).size(), 128u * 32u);
  EXPECT_EQ(ram(link.board, 0, 127), 0x01);
}

TEST(Panel, AlternativeComPinsShowEveryOtherRowStretched) {
  PanelLink link;
  ASSERT_EQ(link.commands({0xDA, 0x12, 0x20, 0x00, 0x21, 0x00, 0x7F, 0x22, 0x00, 0x07}), I2cResult::Ok);
  // Column 0 lit on every RAM row, and a line across the panel on RAM row 20.
  std::vector<uint8_t> picture(1024, 0);
  for (int page = 0; page < 8; ++page) picture[static_cast<size_t>(page * 128)] = 0xFF;
  for (int x = 0; x < 128; ++x) picture[static_cast<size_t>(2 * 128 + x)] |= 0x10;
  ASSERT_EQ(link.data(picture), I2cResult::Ok);
  const vb::PanelImage img = link.board.panel_image();
  for (int y = 0; y < 32; ++y) {
    // The glass rows of the second COM bank are not scanned with 32 lines.
    EXPECT_EQ(vb::image_pixel(img, 0, y), y % 2 == 1) << y;
    // RAM rows 31..16 land on every other glass row: row 20 on glass row 9.
    EXPECT_EQ(vb::image_pixel(img, 64, y), y == 9) << y << "\n" << frame_text(img.data(), 0, 0, 70, 32);
  }
}

TEST(Panel, CommandsSpanControlBytesAndTransactions) {
  PanelLink link;
  // The contrast opcode in one transaction, its value in the next.
  ASSERT_EQ(link.commands({0x81}), I2cResult::Ok);
  ASSERT_EQ(link.commands({0x20}), I2cResult::Ok);
  EXPECT_EQ(link.board.panel().contrast, 0x20);
  EXPECT_EQ(link.board.panel().mode, vb::AddressingMode::Page);
  // Co = 1 pairs: one command byte, then another control byte, then data.
  ASSERT_EQ(i2c_write(link.core, 0x78, {0x80, 0xA7, 0x80, 0x81, 0x80, 0x33, 0xC0, 0x5A, 0x40, 0x66}),
            I2cResult::Ok);
  EXPECT_TRUE(link.board.panel().inverse);
  EXPECT_EQ(link.board.panel().contrast, 0x33);
  EXPECT_EQ(ram(link.board, 0, 127), 0x5A);
  EXPECT_EQ(ram(link.board, 0, 126), 0x66);
  // Out-of-range parameters are refused.
  ASSERT_EQ(link.commands({0xA8, 0x05, 0x20, 0x03}), I2cResult::Ok);
  EXPECT_EQ(link.board.panel().multiplex, 31);
  EXPECT_EQ(link.board.panel().mode, vb::AddressingMode::Page);
  EXPECT_EQ(link.board.count(vb::DiagKind::RuleBroken), 2u);
}

TEST(Panel, PowerOnStates) {
  vb::BoardConfig cold_cfg;
  cold_cfg.panel_cold = true;
  vb::Board cold(cold_cfg);
  EXPECT_FALSE(cold.panel().display_on);
  EXPECT_FALSE(cold.panel().charge_pump);
  EXPECT_EQ(cold.panel().multiplex, 63);
  EXPECT_EQ(cold.panel().com_pins, 0x12);
  EXPECT_FALSE(cold.panel().segment_remap || cold.panel().com_reversed);
  EXPECT_FALSE(cold.panel_glass_on());
  EXPECT_TRUE(pelkin::test::lit_pixels(cold.panel_image().data()).empty());

  vb::Board warm;
  EXPECT_TRUE(warm.panel_glass_on());
  EXPECT_EQ(warm.panel().multiplex, 31);
  EXPECT_EQ(warm.panel().com_pins, 0x02);
  EXPECT_TRUE(warm.panel().segment_remap && warm.panel().com_reversed);
  EXPECT_EQ(warm.panel().mode, vb::AddressingMode::Page);
  // RAM is not cleared at power-on: a firmware that forgets to clear it shows a pattern.
  const vb::PanelImage img = warm.panel_image();
  EXPECT_EQ(pelkin::test::lit_pixels(img.data()).size(), 128u * 32u / 2u) << frame_text(img.data(), 0, 0, 32, 16);
}

// The refresh a firmware sends: per page, page and column commands, then the page's 128 bytes.
void refresh(PanelLink& link, const std::vector<uint8_t>& frame, int pages = 4) {
  for (int p = 0; p < pages; ++p) {
    for (uint8_t cmd : {static_cast<uint8_t>(0xB0 + p), uint8_t{0x00}, uint8_t{0x10}}) {
      ASSERT_EQ(link.commands({cmd}), I2cResult::Ok);
    }
    ASSERT_EQ(link.data({frame.begin() + 128 * p, frame.begin() + 128 * (p + 1)}), I2cResult::Ok);
  }
  link.board.advance(1000);  // the last STOP goes out
}

TEST(Panel, EachRefreshEndingInTheLastPageIsOneFrame) {
  PanelLink link;
  const auto expected = pelkin::test::frame_from_text({"#..#", ".##.", ".##.", "#..#"}, 60, 14);
  uint64_t seen = 0;
  link.board.on_frame([&](const vb::PanelFrame&) { ++seen; });
  refresh(link, expected, 3);  // pages 0-2 only: no frame yet
  EXPECT_EQ(link.board.frame_count(), 0u);
  refresh(link, expected);
  refresh(link, std::vector<uint8_t>(512, 0xFF));
  ASSERT_EQ(link.board.frames().size(), 2u);
  EXPECT_EQ(seen, 2u);
  const auto& first = link.board.frames()[0];
  EXPECT_EQ(first.index, 0u);
  EXPECT_TRUE(FramesEqual(expected, pelkin::test::Frame(first.image.begin(), first.image.end())));
  EXPECT_LT(first.time, link.board.frames()[1].time);
  EXPECT_EQ(pelkin::test::lit_pixels(link.board.frames()[1].image.data()).size(), 128u * 32u);
  const auto taken = link.board.take_frames();
  EXPECT_EQ(taken.size(), 2u);
  EXPECT_TRUE(link.board.frames().empty());
  EXPECT_EQ(link.board.frame_count(), 2u);
}

}  // namespace
