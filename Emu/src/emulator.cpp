/*
 * Ties a board, a bus and a core together around one loaded image; construction loads the image
 * into the core and resets it. run_to and step go through a History once record_history has made
 * one, and otherwise use the plain paths. A core fault is latched in fault_, after which board
 * time still advances but no instruction runs. save and restore bundle the core, bus and board
 * states with that fault.
 */
#include "emu/emulator.h"

#include "emu/history.h"

#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace pelkin::emu {

Emulator::Emulator(vb::Board& board, ElfImage image, std::optional<vb::CostModel> access_costs)
    : board_(board), image_(std::move(image)), bus_(board_, access_costs), core_(bus_) {
  // Loading must come before reset, which reads SP and PC from the vector table in flash.
  core_.load(image_);
  core_.reset();
}

Emulator::~Emulator() = default;

StopReason Emulator::run_to(vb::Ticks t) {
  if (history_) return history_->run_to(t);
  return run_plain(t);
}

StopReason Emulator::step() {
  if (history_) return history_->step();
  return step_plain();
}

Emulator::Snapshot Emulator::save(const Snapshot* previous) const {
  return {core_.save(previous != nullptr ? &previous->core : nullptr), bus_.save(),
          board_.save(previous != nullptr ? &previous->board : nullptr), fault_};
}

void Emulator::restore(const Snapshot& s) {
  core_.restore(s.core);  // first: it refuses another emulator's snapshot
  board_.restore(s.board);
  bus_.restore(s.bus);
  fault_ = s.fault;
}

History& Emulator::record_history(const HistoryOptions& options) {
  // The old History is destroyed before the new one is built, so two never exist at once.
  history_.reset();
  history_ = std::make_unique<History>(*this, options);
  return *history_;
}

StopReason Emulator::run_plain(vb::Ticks t) {
  while (board_.now() < t) {
    if (fault_) {
      // Once faulted, the board still reaches t while the core stays stopped.
      board_.advance_to(t);
      break;
    }
    // Core cycles that cover the rest of the time at the present core clock; the clock may
    // change on the way (the program switches to the PLL), hence the loop.
    const uint64_t hz = board_.core_hz();
    const uint64_t ticks = t - board_.now();
    // Rounds up, so a remainder worth 2.5 cycles runs 3, and at least one cycle is asked for so
    // that each pass makes progress.
    const uint64_t cycles = (ticks * hz + vb::kTicksPerSecond - 1) / vb::kTicksPerSecond;
    StopReason r = core_.run_until(core_.cycles() + (cycles > 0 ? cycles : 1));
    if (r.kind == StopReason::Kind::Fault) {
      fault_ = r.fault;
      continue;
    }
    // A Time stop means the cycle budget ran out; the loop recomputes it at the current clock. Any
    // other stop goes to the caller.
    if (r.kind != StopReason::Kind::Time) return r;
  }
  if (fault_) return {StopReason::Kind::Fault, fault_};
  return {};
}

StopReason Emulator::step_plain() {
  if (fault_) return {StopReason::Kind::Fault, fault_};
  StopReason r = core_.step();
  if (r.kind == StopReason::Kind::Fault) fault_ = r.fault;
  return r;
}

Emulator::Halt Emulator::halt() const {
  if (fault_) return Halt::Faulted;
  const Registers r = core_.registers();
  if (!core_.idle_loop_at(r.r[15])) return Halt::None;
  // Nonzero IPSR bits mean Handler mode; PRIMASK bit 0 means interrupts are masked.
  if ((r.xpsr & 0x1FF) != 0) return Halt::HandlerSpin;
  if ((r.primask & 1) != 0) return Halt::MaskedSpin;
  return Halt::None;  // waiting for the tick in Thread mode is not a halt
}

std::string Emulator::state_note() const {
  switch (halt()) {
    case Halt::None: return {};
    case Halt::MaskedSpin: return "halted (interrupts masked)";
    case Halt::HandlerSpin: return "halted (in an exception handler)";
    case Halt::Faulted: {
      const std::string text = describe(*fault_, &image_);
      return "stopped: " + text.substr(0, text.find('\n'));
    }
  }
  return {};
}

std::vector<uint8_t> Emulator::read_bytes(uint32_t addr, size_t n) const {
  std::vector<uint8_t> out(n);
  if (!core_.read_memory(addr, out)) {
    throw ImageError(fmt::format("no memory at {:#010x} ({} bytes)", addr, n));
  }
  return out;
}

float Emulator::read_f32(uint32_t addr) const {
  const uint32_t bits = read_u32(addr);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

uint32_t Emulator::stack_high_water() const {
  const Symbol stack = image_.require("Stack_Mem");
  // A Stack_Mem without a size is taken as 1024 bytes.
  const uint32_t size = stack.size != 0 ? stack.size : 1024;
  // The symbol comes from the image and may say anything: the stack must lie in SRAM.
  const uint64_t end = uint64_t{stack.address} + size;
  if (stack.address < kSramBase || end > uint64_t{kSramBase} + kSramSize) {
    throw ImageError(fmt::format("Stack_Mem ({:#010x}, {} bytes) does not lie inside SRAM "
                                 "({:#010x}, {} bytes)",
                                 stack.address, size, kSramBase, kSramSize));
  }
  const std::vector<uint8_t> bytes = read_bytes(stack.address, size);
  uint32_t untouched = 0;
  while (untouched < size && bytes[untouched] == kSramPaint) ++untouched;
  return size - untouched;
}

}  // namespace pelkin::emu
