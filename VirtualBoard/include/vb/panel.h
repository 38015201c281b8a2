// The SSD1306 128 x 32 panel as tests and front ends see it: the controller's registers, its
// display RAM, and the picture on the glass.
#pragma once

#include <array>
#include <cstdint>

#include "vb/time.h"

namespace vb {

inline constexpr int kPanelWidth = 128;
inline constexpr int kPanelHeight = 32;

// A 128 x 32 picture in the firmware's frame-buffer layout: pixel (x, y) is bit (y % 8) of byte
// x + 128 * (y / 8), a set bit is lit; x to the right, y downwards from the top-left corner.
using PanelImage = std::array<uint8_t, kPanelWidth * kPanelHeight / 8>;

inline bool image_pixel(const PanelImage& img, int x, int y) {
  return (img[static_cast<size_t>(x + kPanelWidth * (y / 8))] >> (y % 8)) & 1u;
}

enum class AddressingMode : uint8_t { Horizontal = 0, Vertical = 1, Page = 2 };

// The controller's state, as the commands set it. Names follow the command table of the
// controller's datasheet.
struct PanelState {
  bool display_on = false;      // AF / AE
  bool charge_pump = false;     // 8D 14 / 8D 10
  bool inverse = false;         // A7 / A6
  bool entire_on = false;       // A5 / A4
  uint8_t contrast = 0x7F;      // 81 xx
  AddressingMode mode = AddressingMode::Page;  // 20 xx
  uint8_t column = 0;           // column pointer 0..127 (the address, before segment remap)
  uint8_t page = 0;             // page pointer 0..7
  uint8_t column_start = 0;     // 21 a b (horizontal and vertical modes)
  uint8_t column_end = 127;
  uint8_t page_start = 0;       // 22 a b
  uint8_t page_end = 7;
  uint8_t page_mode_column = 0; // 00-0F / 10-1F: where a page-mode row starts and wraps to
  uint8_t start_line = 0;       // 40-7F
  uint8_t display_offset = 0;   // D3 xx
  uint8_t multiplex = 63;       // A8 xx: N - 1 lines scanned
  bool segment_remap = false;   // A1 / A0 (applied to the column address as data is written)
  bool com_reversed = false;    // C8 / C0
  uint8_t com_pins = 0x12;      // DA xx
  uint8_t clock = 0x80;         // D5 xx
  uint8_t precharge = 0x22;     // D9 xx
  uint8_t vcomh = 0x20;         // DB xx
  bool scrolling = false;       // 2F / 2E (the scroll itself is not animated)
  // Display RAM, 8 pages x 128 segments: byte [page * 128 + segment], bit 0 the top RAM row of
  // the page. Indexed by segment, i.e. after the segment remap the controller applied on write.
  std::array<uint8_t, 8 * 128> gddram{};
};

// One picture the panel received: counted at each STOP that ends a display-data transaction
// which wrote into the last visible RAM page (page 3 in the usual 32-row set-up).
struct PanelFrame {
  uint64_t index = 0;  // 0 for the first frame since the board was made
  Ticks time = 0;      // time of the STOP
  PanelImage image{};  // what the glass showed right after it
};

}  // namespace vb
