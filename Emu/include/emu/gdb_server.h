// A GDB remote stub for the emulated image: `gdb-multiarch pelkin.elf` then
// `target remote :PORT` can break, step, read and write registers and memory, and interrupt
// a running program with Ctrl-C.
//
// It listens on the loopback interface only (127.0.0.1) and serves one debugger at a time; a
// second one that connects meanwhile is told the stub is busy and closed. Registers are those of
// the M-profile: r0 to r12, sp, lr, pc, xpsr, then msp, psp, primask, basepri, faultmask and
// control (read only). Peripheral registers read through the board's side-effect-free view, so
// looking at I2C1 in the debugger clears no flag.
//
// Watchpoints (`watch`, `rwatch`, `awatch`: Z2, Z3, Z4) stop the program just before the
// instruction that makes the access, as gdb expects of a Cortex-M's. The stub records the run's
// history (emu/history.h) from the moment it is made, so gdb can also run backwards:
// reverse-stepi, reverse-step, reverse-next, reverse-finish and reverse-continue (packets bs and
// bc), stopping at breakpoints and watched accesses, and `monitor goto TIME` goes to any instant.
// A reverse-continue is searched before the answer; Ctrl-C ends the search.
//
// The stub is driven by polling and never runs the program by itself (except in serve()): when
// the debugger says continue, the state becomes Running and the caller runs the emulator,
// calling poll() now and then (which sees Ctrl-C) and report_stop() when the program stops on
// its own. That lets a simulator go on drawing its panel while the debugger holds the program.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "emu/emulator.h"

namespace pelkin::emu {

namespace gdb {
class Connection;
}

class GdbServer {
 public:
  // Opens a listening socket on 127.0.0.1:`port` (0: any free port). Throws
  // std::runtime_error with the system's reason when the port cannot be had.
  GdbServer(Emulator& emulator, uint16_t port);
  // A debugger still attached hears that the program has exited.
  ~GdbServer();
  GdbServer(const GdbServer&) = delete;
  GdbServer& operator=(const GdbServer&) = delete;

  // The port actually listened on.
  uint16_t port() const { return port_; }

  enum class State {
    Waiting,  // no debugger has attached yet: the program waits at reset for one
    Holding,  // a debugger is attached and the program is stopped
    Running,  // a debugger is attached and lets the program run: the caller runs it
    Free,     // the debugger detached or went away: the program runs on, another may attach
    Killed,   // the debugger killed the program: the run is over
  };
  State state() const { return state_; }
  // Whether the program must not run now (waiting for the first debugger, or stopped by one).
  bool holding() const { return state_ == State::Waiting || state_ == State::Holding; }

  // Accepts a debugger when none is attached (and turns away a second one), takes what the
  // attached one has sent and answers it: a continue makes the state Running, Ctrl-C while
  // Running stops the program, a detach or a closed connection makes it Free, a kill Killed.
  // Waits up to `timeout` for something to arrive; returns once what arrived is handled.
  void poll(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

  // The program stopped on its own while Running (a breakpoint, a BKPT instruction, a fault):
  // the debugger hears why, and the state becomes Holding. Nothing happens in other states.
  void report_stop(const StopReason& reason);

  // Waits for a debugger and serves it until it detaches, kills the program or goes away,
  // running the program itself (kSliceMs of virtual time between looks at the connection)
  // while it is told to continue. Returns what ended the session; may be called again to wait
  // for the next debugger.
  enum class End { Detached, Killed, Disconnected };
  End serve();

  // Virtual time a `continue` in serve() runs between two looks at the connection.
  static constexpr uint64_t kSliceMs = 1;

 private:
  void accept_debugger();
  void take_input();
  void end_session(End end);
  void handle(const std::string& packet);
  std::string answer(const std::string& packet);
  std::string handle_v(std::string_view v);
  std::string handle_query(std::string_view v);
  std::string target_xml(std::string_view range) const;
  std::string monitor(std::string_view hex);
  std::string read_registers() const;
  std::string read_register(std::string_view arg) const;
  std::string write_register(std::string_view arg);
  std::string read_memory(std::string_view arg) const;
  std::string write_memory(std::string_view arg);
  std::string breakpoint(std::string_view v, bool insert);
  std::string resume(bool step, std::optional<uint32_t> at);
  std::string reverse(bool step);
  bool interrupt_arrived();
  std::string goto_time(std::string_view when);
  std::string stop_reply_for(const StopReason& reason) const;
  void stop(int signal);
  void stop_with(std::string reply);

  Emulator& emulator_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  State state_ = State::Waiting;
  std::unique_ptr<gdb::Connection> conn_;
  std::set<uint32_t> breakpoints_;   // those the debugger set, taken away when it leaves
  std::vector<Watchpoint> watchpoints_;
  // Packets that came while a reverse-continue was searching, answered after it.
  std::deque<std::string> deferred_;
  std::string stop_reply_ = "S05";
  std::optional<End> ended_;         // what ended the latest session, for serve()
};

}  // namespace pelkin::emu
