#include "native/engine.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "fiber.h"
#include "idle.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace pelkin::native {

struct Engine::Impl {
  Impl(vb::Board& b, FirmwareHooks h, EngineConfig c)
      : board(b), hooks(h), config(c), meter(c.cost), clock(*this) {}

  // --- Calls from the firmware, through the register backend ------------------------------------

  // Every operation receives the read gate as its context; the engine sits behind it.
  static Impl* self(void* ctx) { return static_cast<Impl*>(static_cast<ReadGate*>(ctx)->target_ctx); }

  // Reached through the gate, which has just recorded the firmware's registers.
  static uint32_t op_read_gated(void* ctx, uint32_t addr, uint32_t size) {
    auto* e = static_cast<Impl*>(ctx);
    if (e->idle_enabled) e->idle_poll(addr, size);
    return e->read(addr, size);
  }

  static uint32_t op_read(void* ctx, uint32_t addr, uint32_t size) { return self(ctx)->read(addr, size); }

  uint32_t read(uint32_t addr, uint32_t size) {
    Impl* e = this;
    e->begin_access();
    meter.before_read(addr, clock);
    const uint32_t v = e->board.read(addr, size);
    e->after_step();
    return v;
  }

  static void op_write(void* ctx, uint32_t addr, uint32_t value, uint32_t size) {
    Impl* e = self(ctx);
    e->idle.clear();
    e->begin_access();
    e->meter.before_write(addr, e->clock);
    e->board.write(addr, value, size);
    e->after_step();
  }

  static void op_nop(void* ctx) {
    Impl* e = self(ctx);
    e->idle.clear();
    ++e->nop_count;
    e->board.advance(e->config.cost.nop);
    if (++e->nop_streak >= e->config.halt_after_nops) e->check_halt();
    e->after_step();
  }

  static void op_set_primask(void* ctx, uint32_t masked) {
    Impl* e = self(ctx);
    e->idle.clear();
    e->primask = masked != 0;
    if (!e->primask) e->after_step();  // a tick that waited for the mask is taken at once
  }

  // Lets `cycles` of the firmware's work pass. Where they reach past the budget, the run ends at
  // the budget and the rest passes in the next run.
  void spend(uint64_t cycles) {
    while (fiber != nullptr && fiber->running()) {
      const uint64_t room = board.now() >= deadline ? 0 : board.cycles_until(deadline);
      if (room >= cycles) break;
      board.advance(room);
      cycles -= room;
      fiber->yield();
    }
    board.advance(cycles);
  }

  // The meter charges the board; its longer charges end a run at its budget.
  struct Clock final : vb::CycleClock {
    explicit Clock(Impl& e) : engine(e) {}
    vb::Ticks now() const override { return engine.board.now(); }
    void advance(uint64_t cycles) override { engine.board.advance(cycles); }
    void spend(uint64_t cycles) override { engine.spend(cycles); }
    Impl& engine;
  };

  void begin_access() {
    ++access_count;
    nop_streak = 0;
  }

  // After each step: take a pending tick, then give control back when the budget is spent or
  // the caller's condition holds.
  void after_step() {
    take_systick();
    if (fiber == nullptr || !fiber->running()) return;  // called outside run_*: nowhere to go
    if (board.now() >= deadline || (done != nullptr && (*done)())) fiber->yield();
  }

  void take_systick() {
    if (primask || in_handler || hooks.systick_handler == nullptr || !board.systick_pending()) return;
    board.acknowledge_systick();
    idle.clear();
    in_handler = true;
    hooks.systick_handler();
    board.advance(meter.exception(true));
    in_handler = false;
    ++systick_count;
  }

  // A NOP loop that nothing can interrupt never ends.
  void check_halt() {
    HaltReason reason = HaltReason::None;
    if (primask) reason = HaltReason::MaskedSpin;
    else if (in_handler) reason = HaltReason::HandlerSpin;
    else if (!board.systick_armed() || hooks.systick_handler == nullptr) reason = HaltReason::NoInterrupt;
    if (reason == HaltReason::None || fiber == nullptr || !fiber->running()) return;
    halt_reason = reason;
    halted_at = board.now();
    state = RunState::Halted;
    // Leave for good: the fiber is never resumed again.
    for (;;) fiber->yield();
  }

  // --- Idle fast-forward ---------------------------------------------------------------------------

  void idle_poll(uint32_t addr, uint32_t size) {
    if (!vb::Board::read_is_pure(addr, size) || primask || in_handler || done != nullptr ||
        fiber == nullptr || !fiber->running()) {
      idle.clear();
      return;
    }
    const void* top = fiber->stack_top();
    if (idle.valid() && board.changes() == idle_changes) {
      switch (idle.compare(addr, gate, top, hooks.data)) {
        case IdleSnapshot::Match::Same:
          if (kGateNeedsFrames) {
            compare_frames(addr);
          } else {
            skip_idle_rounds();
          }
          return;
        case IdleSnapshot::Match::Different:
          // Another read of the same round, or the loop has not come round yet.
          if (++idle_misses < kIdleMissLimit) return;
          break;
        case IdleSnapshot::Match::SamePlace:
          break;  // the same place one round later, with other data: compare with this one
      }
    }
    idle.take(addr, gate, top, hooks.data);
    mark_idle_round();
  }

  // All but the frames matched (WebAssembly): reads them, which costs an unwind and a rewind of
  // the firmware's calls, so only now. A state taken without frames gets this visit's (all else
  // is equal, so it becomes this visit's state, counted from here). Equal frames: the same
  // state, skip. Other frames: another place, such as the same read called with other
  // arguments, as the registers tell apart on a PC.
  void compare_frames(uint32_t addr) {
    const std::span<const uint8_t> frames = fiber->frames();
    if (!idle.has_frames()) {
      idle.set_frames(frames);
      mark_idle_round();
    } else if (idle.same_frames(frames)) {
      skip_idle_rounds();
    } else if (++idle_misses >= kIdleMissLimit) {
      idle.take(addr, gate, fiber->stack_top(), hooks.data);
      idle.set_frames(frames);
      mark_idle_round();
    }
  }

  void mark_idle_round() {
    idle_at_cycles = board.cycles();
    idle_at_time = board.now();
    idle_at_accesses = access_count;
    idle_changes = board.changes();
    idle_misses = 0;
  }

  // The firmware is where and as it was one round ago, and nothing outside it has changed: every
  // further round repeats that one. Let the rounds pass that end before anything can happen.
  void skip_idle_rounds() {
    const uint64_t round_cycles = board.cycles() - idle_at_cycles;
    const vb::Ticks round_time = board.now() - idle_at_time;
    const uint64_t round_accesses = access_count - idle_at_accesses;
    idle_at_cycles = board.cycles();
    idle_at_time = board.now();
    idle_at_accesses = access_count;
    idle_misses = 0;
    // Whole ticks per cycle only, so that n rounds at once take exactly n times as long.
    const uint32_t hz = board.core_hz();
    if (round_cycles == 0 || hz == 0 || vb::kTicksPerSecond % hz != 0 ||
        round_time != round_cycles * (vb::kTicksPerSecond / hz)) {
      return;
    }
    vb::Ticks horizon = std::min(deadline, board.next_event());
    if (const auto tick = board.next_systick(); tick && board.systick_armed()) horizon = std::min(horizon, *tick);
    const vb::Ticks now = board.now();
    if (horizon <= now + round_time) return;
    // Every step of a round lies within (start, start + round]: all of them before the horizon.
    const uint64_t rounds = (horizon - 1 - now) / round_time;
    board.advance(rounds * round_cycles);
    access_count += rounds * round_accesses;
    skipped_time += rounds * round_time;
    ++skip_count;
    idle_at_cycles = board.cycles();
    idle_at_time = board.now();
  }

  void attach() {
    gate.target_ctx = this;
    ReadOp read_op = &op_read;
    if (config.fast_forward && !hooks.data.empty() && gate_read_op() != nullptr && !asan_fake_stacks()) {
      gate.target = &op_read_gated;
      read_op = gate_read_op();
      idle_enabled = true;
    }
    ops = PkHostOps{read_op, &op_write, &op_nop, &op_set_primask};
    if (hooks.attach != nullptr) hooks.attach(&ops, &gate);
  }

  // With AddressSanitizer's detection of stack use after return, locals live outside the stack
  // that snapshots copy: no skipping then.
  static bool asan_fake_stacks() {
#if defined(__SANITIZE_ADDRESS__)
    return __asan_get_current_fake_stack() != nullptr;
#else
    return false;
#endif
  }

  RunState run(const std::function<bool()>* until, vb::Ticks duration) {
    deadline = board.now() + duration;
    if (state == RunState::Halted) {
      board.advance_to(deadline);
      return state;
    }
    if (fiber == nullptr || state == RunState::Returned || state == RunState::Idle) return state;
    if (until != nullptr && (*until)()) return state;
    attach();
    idle.clear();  // the board may have been changed from outside since the last run
    done = until;
    state = RunState::Suspended;
    struct Reset {
      Impl* e;
      ~Reset() { e->done = nullptr; }
    } reset{this};
    try {
      fiber->resume();
    } catch (...) {
      state = RunState::Returned;  // the entry ended with an exception, handed to the caller
      throw;
    }
    if (state == RunState::Halted) {
      board.advance_to(deadline);
    } else if (fiber->finished()) {
      state = RunState::Returned;
    }
    return state;
  }

  vb::Board& board;
  FirmwareHooks hooks;
  EngineConfig config;
  PkHostOps ops{};
  std::unique_ptr<Fiber> fiber;
  RunState state = RunState::Idle;
  bool primask = false;
  bool in_handler = false;
  vb::Ticks deadline = 0;
  const std::function<bool()>* done = nullptr;
  uint64_t nop_streak = 0;
  HaltReason halt_reason = HaltReason::None;
  vb::Ticks halted_at = 0;
  uint64_t access_count = 0;
  uint64_t nop_count = 0;
  uint64_t systick_count = 0;
  vb::CostMeter meter;
  Clock clock;

  ReadGate gate{};
  bool idle_enabled = false;
  IdleSnapshot idle;
  static constexpr unsigned kIdleMissLimit = 64;
  unsigned idle_misses = 0;
  uint64_t idle_at_cycles = 0;
  vb::Ticks idle_at_time = 0;
  uint64_t idle_at_accesses = 0;
  uint64_t idle_changes = 0;
  vb::Ticks skipped_time = 0;
  uint64_t skip_count = 0;
};

Engine::Engine(vb::Board& board, FirmwareHooks hooks, EngineConfig config)
    : impl_(std::make_unique<Impl>(board, hooks, config)) {
  impl_->attach();
}

Engine::~Engine() {
  if (impl_->hooks.attach != nullptr) impl_->hooks.attach(nullptr, nullptr);
}

void Engine::start(std::function<void()> entry, EntryMode mode) {
  Impl& e = *impl_;
  if (e.fiber != nullptr && e.fiber->running()) {
    throw std::logic_error("Engine::start called from the firmware it runs");
  }
  e.fiber.reset();
  e.primask = false;
  e.in_handler = mode == EntryMode::Handler;
  e.nop_streak = 0;
  e.meter.restart();
  e.idle.clear();
  e.halt_reason = HaltReason::None;
  e.halted_at = 0;
  e.state = RunState::Suspended;
  e.fiber = std::make_unique<Fiber>(e.config.stack_bytes, std::move(entry));
}

RunState Engine::run_for(vb::Ticks duration) { return impl_->run(nullptr, duration); }

RunState Engine::run_until(const std::function<bool()>& done, vb::Ticks max_duration) {
  return impl_->run(&done, max_duration);
}

RunState Engine::call(std::function<void()> fn, vb::Ticks budget, EntryMode mode) {
  start(std::move(fn), mode);
  return run_for(budget);
}

RunState Engine::state() const { return impl_->state; }
HaltReason Engine::halt_reason() const { return impl_->halt_reason; }
vb::Ticks Engine::halted_at() const { return impl_->halted_at; }
bool Engine::primask() const { return impl_->primask; }
bool Engine::in_handler() const { return impl_->in_handler; }
uint64_t Engine::register_accesses() const { return impl_->access_count; }
uint64_t Engine::nops() const { return impl_->nop_count; }
uint64_t Engine::systicks_delivered() const { return impl_->systick_count; }
vb::Ticks Engine::skipped_time() const { return impl_->skipped_time; }
uint64_t Engine::skips() const { return impl_->skip_count; }
vb::Board& Engine::board() { return impl_->board; }
const EngineConfig& Engine::config() const { return impl_->config; }

}  // namespace pelkin::native
