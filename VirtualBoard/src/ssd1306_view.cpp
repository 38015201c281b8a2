// What the glass of a 128 x 32 module shows for a controller state.
//
// The glass has 128 segment columns and 32 rows wired to COM0..COM31 of the controller. Glass
// row y is driven by COM pin 31 - y and glass column x by segment 127 - x, so that with the
// usual A1 + C8 set-up RAM column 0, page 0, bit 0 is the top-left pixel.
#include "ssd1306.h"

namespace vb {

namespace {

// The RAM row shown on row pin `pin` of the glass, or -1 when its COM is not scanned.
int ram_row_of_pin(const PanelState& s, int pin) {
  // COM pin configuration (DA). Sequential: row pin p is COM p. Alternative: the two COM banks
  // interleave, even rows taking COM0..31 and odd rows COM32..63. The left/right remap swaps
  // the banks.
  const bool alternative = s.com_pins & 0x10, swap = s.com_pins & 0x20;
  int com = pin;
  if (alternative) com = (pin % 2 == 0) ? pin / 2 : 32 + pin / 2;
  if (swap) com = (com + 32) % 64;
  // Scan direction (C0 / C8) over N = multiplex + 1 lines, shifted by the display offset.
  const int lines = s.multiplex + 1;
  const int scanned = s.com_reversed ? lines - 1 - com : com;
  const int line = ((scanned + s.display_offset) % 64 + 64) % 64;
  if (line >= lines) return -1;
  return (line + s.start_line) % 64;
}

}  // namespace

bool glass_on(const PanelState& s) { return s.display_on && s.charge_pump; }

int last_visible_page(const PanelState& s) {
  int page = -1;
  for (int pin = 0; pin < 32; ++pin) {
    const int row = ram_row_of_pin(s, pin);
    if (row / 8 > page) page = row / 8;
  }
  return page;
}

PanelImage glass_image(const PanelState& s) {
  PanelImage img{};
  if (!glass_on(s)) return img;
  for (int y = 0; y < 32; ++y) {
    const int row = ram_row_of_pin(s, 31 - y);
    if (row < 0) continue;  // an unscanned COM leaves its row dark
    const uint8_t* ram_page = &s.gddram[static_cast<size_t>(row / 8) * 128];
    const int bit = row % 8;
    for (int x = 0; x < 128; ++x) {
      const bool ram = (ram_page[127 - x] >> bit) & 1u;
      const bool lit = s.entire_on || (ram != s.inverse);
      if (lit) img[static_cast<size_t>(x + 128 * (y / 8))] |= static_cast<uint8_t>(1u << (y % 8));
    }
  }
  return img;
}

}  // namespace vb
