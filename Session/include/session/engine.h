// What runs the firmware in a session. Two kinds exist: the firmware compiled for the PC (a
// shared image run by the native runner) and the chip image run by the emulator. Both drive one
// virtual board; the rest of a session only sees this interface and the board.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/player.h"
#include "vb/board.h"

namespace pelkin::session {

class Engine {
 public:
  virtual ~Engine() = default;

  virtual vb::Board& board() = 0;
  virtual const vb::Board& board() const = 0;

  // Runs the firmware until the board's time has reached `t`. The firmware stops at its first
  // step at or after `t`, so the state reached depends only on `t` and on what happened to the
  // board before, never on how a run was cut into pieces. Nothing happens when `t` is not
  // later than now.
  virtual void run_to(vb::Ticks t) = 0;

  // The first `size` bytes of the firmware's variable `symbol`, as the firmware sees them now;
  // nothing when the image has no such symbol or it is smaller than that.
  virtual std::optional<std::vector<uint8_t>> read_symbol(std::string_view symbol,
                                                          size_t size) const = 0;

  // The player record and theme, when the firmware has them.
  std::optional<PlayerView> player() const;

  // Empty while the firmware runs normally; otherwise a short note, such as "halted (interrupts
  // masked)" when it sits in its error handler.
  virtual std::string state_note() const = 0;

  // "native" or "emu".
  virtual std::string name() const = 0;

  // Figures of the engine for the end of a run (one line each, or nothing): the emulator's
  // instruction and cycle counts and the deepest the stack reached.
  virtual std::string report() const { return {}; }
};

// The firmware compiled for the PC: loads a private copy of the shared image at `image` and
// starts its `main` on a fresh board made from `config`.
// Throws std::runtime_error (with the loader's message) when the image cannot be loaded or
// lacks the symbols a session needs.
std::unique_ptr<Engine> make_native_engine(const vb::BoardConfig& config,
                                           const std::filesystem::path& image);

}  // namespace pelkin::session
