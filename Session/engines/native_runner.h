// The engine of the firmware compiled for the PC, whichever way the firmware got into the
// process: a loaded image (native.cpp) or linked in (linked.cpp). `Firmware` gives the
// firmware's hooks, its entry and the bytes of its variables:
//   native::FirmwareHooks hooks() const;
//   int (*entry() const)();
//   std::span<const uint8_t> object(const char* name) const;
#pragma once

#include <string>
#include <utility>

#include "native/engine.h"
#include "session/engine.h"

namespace pelkin::session {

template <class Firmware>
class NativeRunnerEngine final : public Engine {
 public:
  template <class... Args>
  NativeRunnerEngine(const vb::BoardConfig& config, const EngineOptions& options,
                     Args&&... firmware)
      : board_(config), firmware_(std::forward<Args>(firmware)...),
        engine_(board_, firmware_.hooks(), runner_config(options)) {
    int (*entry)() = firmware_.entry();
    engine_.start([entry] { entry(); });
  }

  vb::Board& board() override { return board_; }
  const vb::Board& board() const override { return board_; }

  void run_to(vb::Ticks t) override {
    const vb::Ticks now = board_.now();
    if (t <= now) return;
    if (engine_.state() == native::RunState::Returned ||
        engine_.state() == native::RunState::Idle) {
      board_.advance_to(t);  // nothing left to run: the board's time alone moves on
      return;
    }
    engine_.run_for(t - now);
  }

  std::optional<std::vector<uint8_t>> read_symbol(std::string_view symbol,
                                                  size_t size) const override {
    const std::span<const uint8_t> bytes = firmware_.object(std::string(symbol).c_str());
    if (bytes.size() < size) return std::nullopt;
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(size));
  }

  std::string state_note() const override {
    switch (engine_.state()) {
      case native::RunState::Halted:
        switch (engine_.halt_reason()) {
          case native::HaltReason::MaskedSpin: return "halted (interrupts masked)";
          case native::HaltReason::HandlerSpin: return "halted (in an exception handler)";
          case native::HaltReason::NoInterrupt: return "halted (no tick)";
          case native::HaltReason::None: break;
        }
        return "halted";
      case native::RunState::Returned: return "main returned";
      default: return {};
    }
  }

  Halt halt() const override {
    switch (engine_.state()) {
      case native::RunState::Halted:
        switch (engine_.halt_reason()) {
          case native::HaltReason::MaskedSpin: return Halt::ErrorHandler;
          case native::HaltReason::HandlerSpin: return Halt::FaultHandler;
          case native::HaltReason::NoInterrupt:
          case native::HaltReason::None: break;
        }
        return Halt::Other;
      case native::RunState::Returned: return Halt::Other;
      default: return Halt::None;
    }
  }

  std::string name() const override { return "native"; }
  // The firmware is built for this very machine.
  size_t pointer_bytes() const override { return sizeof(void*); }
  vb::Ticks skipped_time() const override { return engine_.skipped_time(); }

 private:
  static native::EngineConfig runner_config(const EngineOptions& options) {
    native::EngineConfig c;
    c.fast_forward = options.fast_forward;
    // The chip's own time for the work between register accesses: frames reach the panel and
    // buttons are read when the chip image does, so both engines show the same run.
    c.cost = vb::chip_costs();
    return c;
  }

  // Declaration order is destruction order in reverse: the runner lets go of the firmware's
  // register backend before the firmware goes (an image is unloaded), and both before the board.
  vb::Board board_;
  Firmware firmware_;
  native::Engine engine_;
};

}  // namespace pelkin::session
