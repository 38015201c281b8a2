// Exception entry and return, done here because Unicorn has no NVIC: the eight-word frame,
// EXC_RETURN in LR, IPSR, the vector, and the unstacking when a handler branches to
// EXC_RETURN (Unicorn stops at that address and the run loop lands here).
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "core_detail.h"
#include "emu/cortex_m3.h"
#include "emu/elf_image.h"

namespace pelkin::emu {

using namespace detail;

namespace {

constexpr unsigned kNoPriority = 256;  // Thread mode with nothing active: everything preempts
constexpr uint32_t kReturnHandler = 0xFFFF'FFF1;
constexpr uint32_t kReturnThreadMsp = 0xFFFF'FFF9;
constexpr uint32_t kReturnThreadPsp = 0xFFFF'FFFD;
constexpr uint32_t kXpsrFlagsMask = 0xF800'0000;  // N Z C V Q
// Cortex-M3 figures: 12 cycles from the request to the handler's first instruction, 10 from
// the return to the interrupted instruction (without tail-chaining or late arrival).
constexpr uint64_t kEntryCycles = 12;
constexpr uint64_t kReturnCycles = 10;

bool frame_fits(uint32_t sp) {
  return sp >= kSramBase && uint64_t{sp} + 32 <= uint64_t{kSramBase} + kSramSize;
}

}  // namespace

unsigned CortexM3::execution_priority() const {
  if ((read_reg(uc_, UC_ARM_REG_PRIMASK) & 1) != 0) return 0;
  if ((read_reg(uc_, UC_ARM_REG_FAULTMASK) & 1) != 0) return 0;
  unsigned p = kNoPriority;
  for (const Active& a : active_) p = std::min(p, a.priority);
  return p;
}

std::optional<Fault> CortexM3::take_pending_exception() {
  watch_primask_ = false;
  if ((read_reg(uc_, UC_ARM_REG_XPSR) & kXpsrThumb) == 0) {
    // A slice ended right after an interworking branch to an even address (a step): the next
    // instruction cannot run. Unicorn, started again at pc | 1, would run it in Thumb state.
    return make_fault(Fault::Kind::InvalidState, reg(15), kInvalidStateDetail);
  }
  // Each pass either takes an exception or returns; a taken one raises the execution
  // priority, so the passes are bounded by the number of distinct priorities.
  for (int pass = 0; pass < 64; ++pass) {
    const auto p = bus_.pending();
    if (!p) return std::nullopt;
    if (p->priority >= execution_priority()) {
      watch_primask_ = (read_reg(uc_, UC_ARM_REG_PRIMASK) & 1) != 0;
      return std::nullopt;
    }
    if ((read_reg(uc_, UC_ARM_REG_XPSR) & kXpsrItMask) != 0) {
      // Never between the instructions of an IT block: finish it first.
      StopReason r = run_slice(UINT64_MAX, true);
      if (r.fault) return r.fault;
      continue;
    }
    if (auto f = enter_exception(p->number, p->priority)) return f;
  }
  return std::nullopt;
}

std::optional<Fault> CortexM3::enter_exception(unsigned number, unsigned priority) {
  const uint32_t xpsr = read_reg(uc_, UC_ARM_REG_XPSR);
  const bool thread = (xpsr & kXpsrIpsrMask) == 0;
  if (thread && (read_reg(uc_, UC_ARM_REG_CONTROL) & 2) != 0) {
    return make_fault(Fault::Kind::Unsupported, 0,
                      "exception entry from the process stack (CONTROL.SPSEL = 1) is not modelled");
  }
  const uint32_t vector_addr = bus_.vector_table() + 4 * number;
  const uint32_t vector = read_word(vector_addr);
  if ((vector & 1) == 0 || code_pointer(vector & ~1u, 2) == nullptr) {
    return make_fault(Fault::Kind::Vector, vector_addr,
                      fmt::format("vector of exception {} is {:#010x}", number, vector));
  }

  uint32_t sp = read_reg(uc_, UC_ARM_REG_SP);
  uint32_t stacked_xpsr = xpsr;
  // Frames start on an 8-byte boundary (CCR.STKALIGN); bit 9 of the stacked xPSR records
  // the padding word so that the return can take it away again.
  if ((sp & 4) != 0) {
    sp -= 4;
    stacked_xpsr |= kXpsrStackPad;
  }
  sp -= 32;
  if (!frame_fits(sp)) {
    return make_fault(Fault::Kind::Stacking, sp,
                      fmt::format("no room for the frame of exception {}", number));
  }
  const uint32_t frame[8] = {reg(0),  reg(1),  reg(2),  reg(3),
                             reg(12), reg(14), reg(15), stacked_xpsr};
  std::memcpy(sram_.data() + (sp - kSramBase), frame, sizeof frame);

  write_reg(uc_, UC_ARM_REG_SP, sp);
  write_reg(uc_, UC_ARM_REG_LR, thread ? kReturnThreadMsp : kReturnHandler);
  write_reg(uc_, UC_ARM_REG_XPSR, (xpsr & kXpsrFlagsMask) | kXpsrThumb | number);
  write_reg(uc_, UC_ARM_REG_PC, vector | 1u);
  active_.push_back({number, priority});
  bus_.exception_entered(number);
  if (!access_clock_) {
    cycles_ += kEntryCycles;
  } else if (exception_paid_) {
    exception_paid_ = false;  // paid at the access that made it due
  } else {
    cycles_ += bus_.charge_exception(number);
  }
  return std::nullopt;
}

std::optional<Fault> CortexM3::return_from_exception(uint32_t exc_return) {
  if (exc_return == kReturnThreadPsp) {
    return make_fault(Fault::Kind::Unsupported, exc_return,
                      "return to the process stack is not modelled");
  }
  if (exc_return != kReturnHandler && exc_return != kReturnThreadMsp) {
    return make_fault(Fault::Kind::ExceptionReturn, exc_return,
                      fmt::format("invalid EXC_RETURN {:#010x}", exc_return));
  }
  if (active_.empty()) {
    return make_fault(Fault::Kind::ExceptionReturn, exc_return, "no exception is active");
  }
  const bool to_thread = exc_return == kReturnThreadMsp;
  if (to_thread != (active_.size() == 1)) {
    return make_fault(Fault::Kind::ExceptionReturn, exc_return,
                      to_thread ? "return to Thread mode while an outer exception is active"
                                : "return to Handler mode with no outer exception");
  }
  const uint32_t sp = read_reg(uc_, UC_ARM_REG_SP);
  if (!frame_fits(sp)) {
    return make_fault(Fault::Kind::Stacking, sp, "exception frame outside SRAM");
  }
  uint32_t frame[8];
  std::memcpy(frame, sram_.data() + (sp - kSramBase), sizeof frame);
  const uint32_t stacked_xpsr = frame[7];
  if ((stacked_xpsr & kXpsrThumb) == 0) {
    return make_fault(Fault::Kind::ExceptionReturn, sp, "stacked xPSR has the Thumb bit clear");
  }
  const unsigned number = active_.back().number;
  active_.pop_back();
  bus_.exception_returned(number);

  const int regs[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,
                       UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
  for (int i = 0; i < 6; ++i) write_reg(uc_, regs[i], frame[i]);
  write_reg(uc_, UC_ARM_REG_SP, sp + 32 + ((stacked_xpsr & kXpsrStackPad) != 0 ? 4 : 0));
  write_reg(uc_, UC_ARM_REG_XPSR, stacked_xpsr & ~kXpsrStackPad);
  write_reg(uc_, UC_ARM_REG_PC, frame[6] | 1u);
  if (!access_clock_) cycles_ += kReturnCycles;
  return std::nullopt;
}

Fault CortexM3::make_fault(Fault::Kind kind, uint32_t address, std::string detail) const {
  Fault f;
  f.kind = kind;
  f.address = address;
  f.regs = registers();
  f.cycle = cycles_;
  f.detail = std::move(detail);
  return f;
}

std::string describe(const Fault& f, const ElfImage* image) {
  auto where = [&](uint32_t a) { return image ? image->describe(a) : fmt::format("{:#010x}", a); };
  std::string what;
  switch (f.kind) {
    case Fault::Kind::UnmappedRead: what = fmt::format("read from unmapped address {:#010x}", f.address); break;
    case Fault::Kind::UnmappedWrite: what = fmt::format("write to unmapped address {:#010x}", f.address); break;
    case Fault::Kind::UnmappedFetch: what = fmt::format("instruction fetch from {:#010x}", f.address); break;
    case Fault::Kind::FlashWrite: what = fmt::format("write to flash at {:#010x}", f.address); break;
    case Fault::Kind::Undefined: what = "undefined instruction"; break;
    case Fault::Kind::ExceptionReturn: what = "bad exception return"; break;
    case Fault::Kind::Vector: what = fmt::format("bad vector at {:#010x}", f.address); break;
    case Fault::Kind::Stacking: what = fmt::format("stacking fault at {:#010x}", f.address); break;
    case Fault::Kind::Breakpoint: what = "breakpoint instruction"; break;
    case Fault::Kind::Unsupported: what = "emulation stopped"; break;
    case Fault::Kind::InvalidState:
    case Fault::Kind::Unaligned:
    case Fault::Kind::DivideByZero: what = "usage fault"; break;  // the detail names the cause
  }
  std::string out = fmt::format("fault: {}", what);
  if (!f.detail.empty()) out += fmt::format(" ({})", f.detail);
  const auto& r = f.regs.r;
  out += fmt::format("\n  pc {}  cycle {}\n", where(r[15]), f.cycle);
  for (int i = 0; i < 13; ++i) {
    out += fmt::format("  r{:<2} {:08x}{}", i, r[i], i % 4 == 3 ? "\n" : "");
  }
  out += fmt::format("\n  sp  {:08x}  lr  {:08x}  xpsr {:08x}  primask {}  control {}\n", r[13],
                     r[14], f.regs.xpsr, f.regs.primask, f.regs.control);
  if ((f.regs.xpsr & kXpsrIpsrMask) != 0) {
    out += fmt::format("  in exception {}\n", f.regs.xpsr & kXpsrIpsrMask);
  }
  return out;
}

}  // namespace pelkin::emu
