// What runs the firmware in a session. Two kinds exist: the firmware compiled for the PC (a
// shared image run by the native runner) and the chip image run by the emulator. Both drive one
// virtual board; the rest of a session only sees this interface and the board.
#pragma once

#include <chrono>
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

// How an engine runs, the same for both kinds.
struct EngineOptions {
  // Skip the rounds of an idle loop that would only repeat themselves (see the native runner
  // and the emulator); frames, traces and states stay exactly those of running every round.
  bool fast_forward = true;
  // Record which code of the firmware runs, for write_coverage (the emulator only).
  bool coverage = false;
};

class Engine {
 public:
  virtual ~Engine() = default;

  virtual vb::Board& board() = 0;
  virtual const vb::Board& board() const = 0;

  // Runs the firmware until the board's time has reached `t`. The firmware stops at its first
  // step at or after `t`, so the state reached depends only on `t` and on what happened to the
  // board before, never on how a run was cut into pieces. Nothing happens when `t` is not
  // later than now. Returns earlier when a debugger comes to hold the firmware (see held()).
  virtual void run_to(vb::Ticks t) = 0;

  // A debugger attached to the engine (the emulator's GDB stub), as far as a run cares.
  enum class Debugger {
    None,     // no debugger is served
    Waiting,  // the firmware waits at reset for a debugger to attach
    Holding,  // a debugger holds the firmware stopped
    Running,  // a debugger is attached and lets the firmware run
    Free,     // the debugger detached or went away; the firmware runs on
    Killed,   // the debugger killed the firmware: the run is over
  };
  virtual Debugger debugger() const { return Debugger::None; }
  // The local port a debugger is served on; 0 when none is.
  virtual uint16_t debugger_port() const { return 0; }
  // Serves a debugger on 127.0.0.1:`port` (0: any free port) and returns the port; the firmware
  // then waits at reset for it. Throws std::runtime_error where the engine serves none (the
  // native runner) or the port cannot be had.
  virtual uint16_t attach_gdb(uint16_t port);
  // Whether time must stand still: a debugger holds the firmware (or is awaited), or killed
  // it. run_to() then returns at once.
  bool held() const {
    const Debugger d = debugger();
    return d == Debugger::Waiting || d == Debugger::Holding || d == Debugger::Killed;
  }
  // Takes and answers what a debugger has sent, for up to `timeout` while it holds the
  // firmware (returning as soon as it lets it run), or without waiting otherwise.
  virtual void serve_debugger(std::chrono::milliseconds timeout) { (void)timeout; }

  // The first `size` bytes of the firmware's variable `symbol`, as the firmware sees them now;
  // nothing when the image has no such symbol or it is smaller than that.
  virtual std::optional<std::vector<uint8_t>> read_symbol(std::string_view symbol,
                                                          size_t size) const = 0;

  // Bytes of a pointer on the CPU the firmware runs on (the layout of its records).
  virtual size_t pointer_bytes() const = 0;

  // The player record and theme, and its switch records, when the firmware has them and its
  // start-up has set them up (the six switches bound to their pins); nothing before, when
  // they hold only what memory held at reset.
  std::optional<PlayerView> player() const;
  std::optional<SwitchViews> switches() const;
  // The firmware has a player record and has set it up.
  bool player_ready() const;
  // The firmware's tick, when it has one.
  std::optional<uint32_t> tick() const;

  // Empty while the firmware runs normally; otherwise a short note, such as "halted (interrupts
  // masked)" when it sits in its error handler.
  virtual std::string state_note() const = 0;

  // Where the firmware has stopped for good, if it has.
  enum class Halt : uint8_t {
    None,          // running (or waiting for the tick, as it should)
    ErrorHandler,  // spinning with interrupts masked: the firmware's error handler
    FaultHandler,  // spinning inside an exception handler: a fault handler
    Fault,         // the emulator stopped the program with a fault report
    Other,         // main returned, or the firmware spins with the tick never started
  };
  virtual Halt halt() const = 0;

  // "native" or "emu".
  virtual std::string name() const = 0;

  // Figures of the engine for the end of a run (one line each, or nothing): the emulator's
  // instruction and cycle counts and the deepest the stack reached.
  virtual std::string report() const { return {}; }

  // Virtual time that idle fast-forward let pass without running the firmware.
  virtual vb::Ticks skipped_time() const { return 0; }

  // Writes which lines and functions of the firmware ran so far, of the source files under
  // `sources` (all when empty), as an lcov tracefile: for an engine opened with
  // EngineOptions::coverage. Throws std::runtime_error where the engine records none (the
  // native runner: its firmware records its own when built with gcov), or the file cannot be
  // written.
  virtual void write_coverage(const std::filesystem::path& file,
                              const std::filesystem::path& sources) const;
};

// The firmware compiled for the PC: loads a private copy of the shared image at `image` and
// starts its `main` on a fresh board made from `config`.
// Throws std::runtime_error (with the loader's message) when the image cannot be loaded or
// lacks the symbols a session needs.
std::unique_ptr<Engine> make_native_engine(const vb::BoardConfig& config,
                                           const std::filesystem::path& image,
                                           const EngineOptions& options = {});

}  // namespace pelkin::session
