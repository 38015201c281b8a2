// What runs the firmware inside the simulator. Two kinds exist: the firmware compiled for the PC
// (a shared image run by the host engine) and the chip image run by the emulator. Both drive
// one virtual board; the rest of the simulator only sees this interface and the board.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "vb/board.h"

namespace pelkin::sim {

// The player as the firmware holds it, read from its memory between runs.
struct PlayerView {
  bool play = false;
  bool loop = false;
  bool pressed_start = false;
  bool pressed_forward = false;
  bool pressed_backward = false;
  float position = 0.0f;  // fraction of the track, 0.0 start, 1.0 end
  float speed = 0.0f;
  bool white_theme = false;
};

class SimEngine {
 public:
  virtual ~SimEngine() = default;

  virtual vb::Board& board() = 0;
  virtual const vb::Board& board() const = 0;

  // Runs the firmware until the board's time has reached `t`. The firmware stops at its first
  // step at or after `t`, so the state reached depends only on `t` and on what happened to the
  // board before, never on how a run was cut into pieces. Nothing happens when `t` is not
  // later than now.
  virtual void run_to(vb::Ticks t) = 0;

  // The player record and theme, when the firmware has them.
  virtual std::optional<PlayerView> player() const = 0;

  // Empty while the firmware runs normally; otherwise a short note, such as "halted (interrupts
  // masked)" when it sits in its error handler.
  virtual std::string state_note() const = 0;

  // "native" or "emu".
  virtual std::string name() const = 0;
};

// The firmware compiled for the PC: loads a private copy of the shared image at `image` and
// starts its `main` on a fresh board made from `config`.
// Throws std::runtime_error (with the loader's message) when the image cannot be loaded or
// lacks the symbols the simulator needs.
std::unique_ptr<SimEngine> make_native_engine(const vb::BoardConfig& config,
                                              const std::filesystem::path& image);

// The chip image run by the emulator. Throws std::runtime_error when the image cannot be
// loaded or when this build has no emulator.
std::unique_ptr<SimEngine> make_emu_engine(const vb::BoardConfig& config,
                                           const std::filesystem::path& image);

// Whether this build can make an emulator engine at all.
bool emu_engine_available();

}  // namespace pelkin::sim
