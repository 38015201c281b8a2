#include "ssd1306.h"

#include <string>

#include "board_core.h"

namespace vb {

namespace {

// Parameter bytes that follow each opcode (0 for the single-byte commands).
uint8_t parameter_count(uint8_t op) {
  switch (op) {
    case 0x20: case 0x81: case 0x8D: case 0xA8: case 0xD3: case 0xD5: case 0xD9: case 0xDA:
    case 0xDB:
      return 1;
    case 0x21: case 0x22: case 0xA3:
      return 2;
    case 0x29: case 0x2A:
      return 5;
    case 0x26: case 0x27:
      return 6;
    default:
      return 0;
  }
}

// RAM at power-on holds whatever it likes; the model shows 4 x 4 checks so that a firmware
// that relies on cleared RAM is caught.
void fill_pattern(PanelState& s) {
  for (int page = 0; page < 8; ++page) {
    for (int seg = 0; seg < 128; ++seg) {
      s.gddram[static_cast<size_t>(page * 128 + seg)] = ((seg / 4 + page) % 2) ? 0x0F : 0xF0;
    }
  }
}

}  // namespace

PanelState power_on_state() {
  PanelState s;
  fill_pattern(s);
  return s;
}

PanelState warm_state() {
  PanelState s = power_on_state();
  s.display_on = true;
  s.charge_pump = true;
  s.multiplex = 31;     // A8 1F
  s.com_pins = 0x02;    // DA 02
  s.segment_remap = true;  // A1
  s.com_reversed = true;   // C8
  s.mode = AddressingMode::Page;
  return s;
}

Ssd1306::Ssd1306(BoardCore& board, bool cold) : board_(board) {
  s_ = cold ? power_on_state() : warm_state();
}

void Ssd1306::report(DiagKind kind, const char* what, uint8_t value) {
  board_.report(kind, "SSD1306", "", 0, value, what);
}

bool Ssd1306::start(bool read) {
  // START resets only the framing: a half-received command keeps waiting for its parameters.
  framing_ = Framing::Control;
  wrote_last_page_ = false;
  if (read) report(DiagKind::Unsupported, "status read is not modelled; reads give 0xFF", 0);
  return true;
}

bool Ssd1306::write(uint8_t b) {
  switch (framing_) {
    case Framing::Idle:
      break;
    case Framing::Control: {
      const bool co = b & 0x80, dc = b & 0x40;
      framing_ = co ? (dc ? Framing::OneData : Framing::OneCommand) : (dc ? Framing::Data : Framing::Commands);
      break;
    }
    case Framing::Commands: command_byte(b); break;
    case Framing::Data: data_byte(b); break;
    case Framing::OneCommand:
      command_byte(b);
      framing_ = Framing::Control;
      break;
    case Framing::OneData:
      data_byte(b);
      framing_ = Framing::Control;
      break;
  }
  return true;
}

void Ssd1306::stop() {
  framing_ = Framing::Idle;
  if (wrote_last_page_) {
    wrote_last_page_ = false;
    board_.frame_received(glass_image(s_));
  }
}

void Ssd1306::command_byte(uint8_t b) {
  if (need_ > 0) {
    params_[have_++] = b;
    if (have_ == need_) {
      need_ = 0;
      execute(op_);
    }
    return;
  }
  op_ = b;
  need_ = parameter_count(b);
  have_ = 0;
  if (need_ == 0) execute(b);
}

void Ssd1306::execute(uint8_t op) {
  const uint8_t p0 = params_[0], p1 = params_[1];
  if (op <= 0x0F) {  // page mode: lower nibble of the column start
    s_.page_mode_column = static_cast<uint8_t>((s_.page_mode_column & 0xF0) | op);
    s_.column = s_.page_mode_column;
  } else if (op <= 0x1F) {  // page mode: upper nibble (0..7)
    if (op & 0x08) report(DiagKind::RuleBroken, "column upper nibble above 7; bit 3 ignored", op);
    s_.page_mode_column = static_cast<uint8_t>((s_.page_mode_column & 0x0F) | ((op & 0x07) << 4));
    s_.column = s_.page_mode_column;
  } else if (op >= 0x40 && op <= 0x7F) {
    s_.start_line = op & 0x3F;
  } else if (op >= 0xB0 && op <= 0xB7) {
    s_.page = op & 0x07;
  } else {
    switch (op) {
      case 0x20:
        if ((p0 & 3) == 3) report(DiagKind::RuleBroken, "addressing mode 11 is invalid; ignored", p0);
        else s_.mode = static_cast<AddressingMode>(p0 & 3);
        break;
      case 0x21:
        s_.column_start = p0 & 0x7F;
        s_.column_end = p1 & 0x7F;
        s_.column = s_.column_start;
        break;
      case 0x22:
        s_.page_start = p0 & 0x07;
        s_.page_end = p1 & 0x07;
        s_.page = s_.page_start;
        break;
      case 0x26: case 0x27: case 0x29: case 0x2A: case 0xA3: break;  // scroll set-up: stored nowhere
      case 0x2E: s_.scrolling = false; break;
      case 0x2F:
        s_.scrolling = true;
        report(DiagKind::Unsupported, "scrolling is not animated", op);
        break;
      case 0x81: s_.contrast = p0; break;
      case 0x8D: s_.charge_pump = p0 & 0x04; break;
      case 0xA0: case 0xA1: s_.segment_remap = op & 1; break;
      case 0xA4: case 0xA5: s_.entire_on = op & 1; break;
      case 0xA6: case 0xA7: s_.inverse = op & 1; break;
      case 0xA8:
        if ((p0 & 0x3F) < 15) report(DiagKind::RuleBroken, "multiplex ratio below 16; ignored", p0);
        else s_.multiplex = p0 & 0x3F;
        break;
      case 0xAE: case 0xAF: s_.display_on = op & 1; break;
      case 0xC0: case 0xC8: s_.com_reversed = op & 0x08; break;
      case 0xD3: s_.display_offset = p0 & 0x3F; break;
      case 0xD5: s_.clock = p0; break;
      case 0xD9: s_.precharge = p0; break;
      case 0xDA: s_.com_pins = p0; break;
      case 0xDB: s_.vcomh = p0; break;
      case 0xE3: break;  // NOP
      default: report(DiagKind::Unsupported, "unknown command byte; ignored", op); break;
    }
  }
}

int Ssd1306::visible_page() {
  const uint32_t key = static_cast<uint32_t>(s_.start_line) | static_cast<uint32_t>(s_.display_offset) << 8 |
                       static_cast<uint32_t>(s_.multiplex) << 16 | static_cast<uint32_t>(s_.com_pins & 0x30) << 24 |
                       (s_.com_reversed ? 1u << 31 : 0u);
  if (key != visible_page_key_) {
    visible_page_key_ = key;
    visible_page_ = last_visible_page(s_);
  }
  return visible_page_;
}

void Ssd1306::data_byte(uint8_t b) {
  // The segment remap applies as data is written: column c lands on segment 127 - c under A1.
  const int seg = s_.segment_remap ? 127 - s_.column : s_.column;
  s_.gddram[static_cast<size_t>(s_.page * 128 + seg)] = b;
  if (s_.page == visible_page()) wrote_last_page_ = true;
  switch (s_.mode) {
    case AddressingMode::Page:
      // The column wraps to the page-mode start; the page never changes.
      s_.column = s_.column >= 127 ? s_.page_mode_column : static_cast<uint8_t>(s_.column + 1);
      break;
    case AddressingMode::Horizontal:
      if (s_.column >= s_.column_end) {
        s_.column = s_.column_start;
        s_.page = s_.page >= s_.page_end ? s_.page_start : static_cast<uint8_t>((s_.page + 1) & 7);
      } else {
        s_.column = static_cast<uint8_t>((s_.column + 1) & 0x7F);
      }
      break;
    case AddressingMode::Vertical:
      if (s_.page >= s_.page_end) {
        s_.page = s_.page_start;
        s_.column = s_.column >= s_.column_end ? s_.column_start : static_cast<uint8_t>((s_.column + 1) & 0x7F);
      } else {
        s_.page = static_cast<uint8_t>((s_.page + 1) & 7);
      }
      break;
  }
}

}  // namespace vb
