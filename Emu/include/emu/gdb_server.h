// A GDB remote stub for the emulated image: `gdb-multiarch pelkin.elf` then
// `target remote :PORT` can break, step, read and write registers and memory, and interrupt
// a running program with Ctrl-C.
//
// It listens on the loopback interface only (127.0.0.1) and serves one debugger at a time.
// Registers are those of the M-profile: r0 to r12, sp, lr, pc, xpsr, then msp, psp, primask,
// basepri, faultmask and control (read only). Peripheral registers read through the board's
// side-effect-free view, so looking at I2C1 in the debugger clears no flag.
#pragma once

#include <cstdint>
#include <string>

#include "emu/emulator.h"

namespace pelkin::emu {

class GdbServer {
 public:
  // Opens a listening socket on 127.0.0.1:`port` (0: any free port). Throws
  // std::runtime_error with the system's reason when the port cannot be had.
  GdbServer(Emulator& emulator, uint16_t port);
  ~GdbServer();
  GdbServer(const GdbServer&) = delete;
  GdbServer& operator=(const GdbServer&) = delete;

  // The port actually listened on.
  uint16_t port() const { return port_; }

  // Waits for a debugger and serves it until it detaches, kills the program or goes away.
  // Returns what ended the session.
  enum class End { Detached, Killed, Disconnected };
  End serve();

  // Virtual time a `continue` runs between two looks at the connection (for Ctrl-C).
  static constexpr uint64_t kSliceMs = 1;

 private:
  class Session;

  Emulator& emulator_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace pelkin::emu
