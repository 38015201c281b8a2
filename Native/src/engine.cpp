#include "native/engine.h"

#include <stdexcept>
#include <utility>

#include "fiber.h"

namespace pelkin::native {

struct Engine::Impl {
  Impl(vb::Board& b, FirmwareHooks h, EngineConfig c) : board(b), hooks(h), config(c) {}

  // --- Calls from the firmware, through the register backend ------------------------------------

  static uint32_t op_read(void* ctx, uint32_t addr, uint32_t size) {
    auto* e = static_cast<Impl*>(ctx);
    e->begin_access();
    const uint32_t v = e->board.read(addr, size);
    e->after_step();
    return v;
  }

  static void op_write(void* ctx, uint32_t addr, uint32_t value, uint32_t size) {
    auto* e = static_cast<Impl*>(ctx);
    e->begin_access();
    e->board.write(addr, value, size);
    e->after_step();
  }

  static void op_nop(void* ctx) {
    auto* e = static_cast<Impl*>(ctx);
    ++e->nop_count;
    e->board.advance(e->config.cost.nop);
    if (++e->nop_streak >= e->config.halt_after_nops) e->check_halt();
    e->after_step();
  }

  static void op_set_primask(void* ctx, uint32_t masked) {
    auto* e = static_cast<Impl*>(ctx);
    e->primask = masked != 0;
    if (!e->primask) e->after_step();  // a tick that waited for the mask is taken at once
  }

  void begin_access() {
    ++access_count;
    nop_streak = 0;
    board.advance(config.cost.register_access);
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
    in_handler = true;
    board.advance(config.cost.exception_entry);
    hooks.systick_handler();
    board.advance(config.cost.exception_return);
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

  void attach() {
    ops = PkHostOps{&op_read, &op_write, &op_nop, &op_set_primask};
    if (hooks.attach != nullptr) hooks.attach(&ops, this);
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
vb::Board& Engine::board() { return impl_->board; }
const EngineConfig& Engine::config() const { return impl_->config; }

}  // namespace pelkin::native
