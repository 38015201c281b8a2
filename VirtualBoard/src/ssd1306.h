// The SSD1306 controller of the 128 x 32 panel, as an I2C device: control bytes, the command
// parser (a multi-byte command may span control bytes and transactions), display RAM with the
// three addressing modes, and the frame event.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "vb/bus.h"
#include "vb/diagnostics.h"
#include "vb/panel.h"

namespace vb {

struct BoardCore;

// What the glass shows for a controller state (see panel.h for the image layout).
PanelImage glass_image(const PanelState& s);
bool glass_on(const PanelState& s);
// The highest RAM page with a row on the glass (-1 when no row is scanned).
int last_visible_page(const PanelState& s);
// The controller's state after power-on, and after a typical power-up command list (warm).
PanelState power_on_state();
PanelState warm_state();

struct Ssd1306Vars {
  enum class Framing : uint8_t { Idle, Control, Commands, Data, OneCommand, OneData };

  PanelState s_;
  Framing framing_ = Framing::Idle;
  // A command waiting for its parameters.
  uint8_t op_ = 0;
  uint8_t need_ = 0;
  uint8_t have_ = 0;
  std::array<uint8_t, 6> params_{};
  bool wrote_last_page_ = false;
  // last_visible_page() for the scan settings it was worked out for (start line, offset,
  // multiplex, direction, COM pins): a data byte only looks it up.
  uint32_t visible_page_key_ = ~0u;
  int visible_page_ = -1;
};

class Ssd1306 : public I2cDevice, private Ssd1306Vars {
 public:
  Ssd1306(BoardCore& board, bool cold);

  bool start(bool read) override;
  bool write(uint8_t byte) override;
  void stop() override;

  const PanelState& state() const { return s_; }

  using State = Ssd1306Vars;
  State save() const { return *this; }
  void restore(const State& s) { static_cast<Ssd1306Vars&>(*this) = s; }

 private:
  void command_byte(uint8_t b);
  void execute(uint8_t op);
  void data_byte(uint8_t b);
  void report(DiagKind kind, const char* what, uint8_t value);

  BoardCore& board_;
  int visible_page();
};

}  // namespace vb
