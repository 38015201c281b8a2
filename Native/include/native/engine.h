// The native runner: runs firmware natively on the PC against a virtual board, in virtual time.
//
// The firmware (its `main`, or any function) runs on a stack of its own. Every register access,
// __NOP and PRIMASK change of the firmware comes to the engine through the PC register backend
// (pk_host.h); the engine charges the cycles of the cost model to the board, delivers
// SysTick_Handler when SysTick is pending and PRIMASK is clear, and hands control back to its
// caller when the caller's budget of virtual time is spent. Code between two such calls costs
// no time, so every wait loop of the firmware must touch a register or call __NOP.
//
// Idle fast-forward: when the firmware reads the same input register (a GPIO input data register,
// which a read does not change) at the same place in the same state as at its previous visit,
// with nothing written, no tick and no board event in between, every further round of its loop
// would repeat the last one exactly until the next event (a SysTick expiry, a button edge, a bus
// bit) or the end of the budget. The engine then lets the time of those whole rounds pass at
// once. The state compared is the firmware's own: its writable data, its stack from the poll up
// and the registers a call preserves; so frames, bus traces, times and the player's state are
// byte for byte those of stepping. In WebAssembly, where locals live outside memory, the place
// and the locals are the firmware's calls as unwinding them saves them (Asyncify), read only
// when all else matched. It needs the image's data ranges (FirmwareImage::hooks gives them; a
// program that links the firmware in gives its own) and is off without them.
//
// An endless loop that only calls __NOP while no interrupt can reach it (PRIMASK set, inside an
// exception handler, or SysTick not armed) is reported as halted, never as a hung test; after
// that the engine only lets the board's time run to the end of each budget.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "pk_host.h"
#include "vb/board.h"
#include "vb/cpu_costs.h"

namespace pelkin::native {

// The firmware's entry points into the register backend and its tick handler. A test that links
// the firmware statically passes {&pk_host_attach, &SysTick_Handler}; a loaded image gives them
// by name (FirmwareImage::hooks()). A null handler means SysTick is never delivered.
struct MemoryRange {
  const void* begin = nullptr;
  size_t size = 0;
};
// `ranges` less the bytes of `hole`.
std::vector<MemoryRange> without(const std::vector<MemoryRange>& ranges, MemoryRange hole);
// Whether `object` lies wholly inside one of `ranges`.
bool covers(const std::vector<MemoryRange>& ranges, MemoryRange object);

struct FirmwareHooks {
  FirmwareHooks() = default;
  FirmwareHooks(void (*attach_fn)(const PkHostOps*, void*), void (*tick_fn)(),
                std::vector<MemoryRange> data_ranges = {})
      : attach(attach_fn), systick_handler(tick_fn), data(std::move(data_ranges)) {}

  void (*attach)(const PkHostOps* ops, void* ctx) = nullptr;
  void (*systick_handler)() = nullptr;
  // Every range of memory the firmware may write outside its stack (its .data and .bss), for
  // idle fast-forward. Empty: the engine cannot tell two states apart and never skips.
  std::vector<MemoryRange> data;
};

// Cycles charged to the board (vb/cpu_costs.h): the firmware's register accesses, NOPs and
// SysTick exceptions stand for all of its work; the rest of its code costs nothing. A charge
// that reaches past the end of a run's budget is cut there and goes on in the next run, so runs
// end on their budget.
using CostModel = vb::CostModel;

struct EngineConfig {
  CostModel cost;
  // Consecutive __NOP calls, with no register access between them and no interrupt able to
  // arrive, after which the firmware counts as halted.
  uint64_t halt_after_nops = 100'000;
  // Stack of the firmware's coroutine.
  size_t stack_bytes = 1u << 20;
  // Skip idle time (see above). Off: every round of an idle loop runs.
  bool fast_forward = true;
};

enum class RunState : uint8_t {
  Idle,       // nothing started, or the last entry was abandoned by start()
  Suspended,  // the budget was spent (or the predicate became true); run again to go on
  Returned,   // the entry function returned
  Halted,     // the firmware spins where nothing can ever get it out
};

enum class HaltReason : uint8_t {
  None,
  MaskedSpin,    // NOP loop with PRIMASK set (Error_Handler)
  HandlerSpin,   // NOP loop inside an exception handler (fault handlers, a spinning tick)
  NoInterrupt,   // NOP loop with interrupts enabled but SysTick not armed
};

const char* to_string(RunState s);
const char* to_string(HaltReason r);

// How an entry runs: as thread code (SysTick may interrupt it) or as an exception handler
// (what a fault handler is: the tick cannot preempt it).
enum class EntryMode : uint8_t { Thread, Handler };

class Engine {
 public:
  Engine(vb::Board& board, FirmwareHooks hooks, EngineConfig config = {});
  ~Engine();  // detaches from the firmware; an entry still running is abandoned
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Prepares `entry` to run on the firmware stack (abandoning an entry that has not finished).
  // PRIMASK starts clear. Nothing runs until run_for/run_until. Throws std::logic_error when
  // called from the firmware that is running.
  void start(std::function<void()> entry, EntryMode mode = EntryMode::Thread);

  // Runs the started entry until `duration` of virtual time has passed, it returns, or it halts.
  // After a halt the board's time still moves to the end of the budget. An exception thrown by
  // the entry is rethrown here.
  RunState run_for(vb::Ticks duration);
  // Like run_for, but also stops as soon as `done` returns true. `done` is checked before
  // running and after every step of the firmware (register access, NOP, tick), on the
  // firmware's stack: keep it cheap and leave the board's registers alone.
  RunState run_until(const std::function<bool()>& done, vb::Ticks max_duration);
  // start(fn) and run until it returns, halts or `budget` is spent.
  RunState call(std::function<void()> fn, vb::Ticks budget, EntryMode mode = EntryMode::Thread);

  RunState state() const;
  bool halted() const { return state() == RunState::Halted; }
  bool returned() const { return state() == RunState::Returned; }
  HaltReason halt_reason() const;
  vb::Ticks halted_at() const;  // board time when the halt was recognised
  bool primask() const;
  bool in_handler() const;

  // Counters since construction.
  uint64_t register_accesses() const;
  uint64_t nops() const;
  uint64_t systicks_delivered() const;
  // Virtual time that idle fast-forward let pass without running the firmware, and how often.
  vb::Ticks skipped_time() const;
  uint64_t skips() const;

  vb::Board& board();
  const EngineConfig& config() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelkin::native
