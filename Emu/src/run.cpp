// The run loop: slices of emulation between exception entries and returns.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "core_detail.h"
#include "emu/cortex_m3.h"

namespace pelkin::emu {

using namespace detail;

void CortexM3::step_hook(uc_struct* uc, uint64_t addr, uint32_t, void* user) {
  auto& c = *static_cast<CortexM3*>(user);
  if (!c.stepping_ || addr >= kExcReturnBase) return;
  ++c.step_calls_;
  c.step_block_stop_ = false;
  if (c.step_started_) {
    // Inside an IT block Unicorn lets this pass: the hook sees each instruction of it begin.
    unicorn().emu_stop(uc);
  } else {
    c.step_started_ = true;
  }
}

StopReason CortexM3::run_until(uint64_t end, uint64_t cap) {
  if (reset_fault_) return {StopReason::Kind::Fault, reset_fault_};
  watch_hit_.reset();
  bool first = true;
  for (;;) {
    bus_.advance_to(cycles_);
    if (instructions_ >= cap) return {};
    // Inside a block (left there by a breakpoint or a step), nothing is taken before its end.
    if (!resume_mid_block_) {
      if (auto f = take_pending_exception()) return {StopReason::Kind::Fault, f};
      if (cycles_ >= end) return {};
    }
    if (first && has_breakpoint(reg(15)) && stops_enabled_) {
      // Leaving a breakpoint: its own instruction runs before the breakpoint can stop again.
      StopReason r = run_slice(end, true);
      if (r.kind == StopReason::Kind::Fault) return r;
      if (watch_hit_) return {StopReason::Kind::Watch, {}, watch_hit_};
      first = false;
      continue;
    }
    first = false;
    instruction_cap_ = cap;
    StopReason r = run_slice(end, false);
    instruction_cap_ = UINT64_MAX;
    if (r.kind == StopReason::Kind::Fault) return r;
    if (watch_hit_) return {StopReason::Kind::Watch, {}, watch_hit_};
    if (r.kind != StopReason::Kind::Time) return r;
    if (capped_) {
      capped_ = false;
      return {};  // the next block would pass the cap
    }
  }
}

StopReason CortexM3::step() {
  if (reset_fault_) return {StopReason::Kind::Fault, reset_fault_};
  watch_hit_.reset();
  bus_.advance_to(cycles_);
  if (!resume_mid_block_) {
    const size_t depth = active_.size();
    if (auto f = take_pending_exception()) return {StopReason::Kind::Fault, f};
    if (active_.size() > depth) return {StopReason::Kind::Step, {}};  // stopped at the handler
  }
  StopReason r = run_slice(UINT64_MAX, true);
  if (r.kind == StopReason::Kind::Time) r.kind = StopReason::Kind::Step;
  if (r.kind == StopReason::Kind::Step && watch_hit_) r.watch = watch_hit_;
  return r;
}

namespace {

// Instructions a step over the instruction whose first halfword this is runs: an IT instruction
// takes its block along (1 to 4 more, as its mask says), for Unicorn does not stop inside it.
// Inside an IT block already (ITSTATE[3:0], in xPSR bits 11:10 and 26:25, not zero), the step
// runs what is left of it.
unsigned step_length(uint16_t first_halfword, uint32_t xpsr) {
  const unsigned it_low = ((xpsr >> 8) & 0xCu) | ((xpsr >> 25) & 0x3u);
  if (it_low != 0) return 4 - static_cast<unsigned>(std::countr_zero(it_low));
  const unsigned mask = first_halfword & 0xFu;
  if ((first_halfword & 0xFF00u) != 0xBF00u || mask == 0) return 1;
  return 1 + 4 - static_cast<unsigned>(std::countr_zero(mask));
}

}  // namespace

unsigned CortexM3::step_instructions() const {
  uint8_t b[2] = {};
  read_memory(reg(15) & ~1u, b);
  return step_length(static_cast<uint16_t>(b[0] | b[1] << 8), read_reg(uc_, UC_ARM_REG_XPSR));
}

StopReason CortexM3::run_slice(uint64_t end, bool single) {
  halt_ = Halt::None;
  // Exceptions are entered and left between slices, and the caller may have changed anything:
  // rounds compared for fast-forward begin afresh.
  if (idle_.tracking) idle_reset();
  pending_fault_.reset();
  if (!single) limit_ = std::min(end, bus_.next_event());
  uc_err err;
  unsigned step_length_now = 0;
  if (single) {
    uint8_t b[2] = {};
    read_memory(reg(15) & ~1u, b);
    step_length_now =
        step_length(static_cast<uint16_t>(b[0] | b[1] << 8), read_reg(uc_, UC_ARM_REG_XPSR));
  }
  for (;;) {
    const uint32_t pc = reg(15);
    sram_fetch_.reset();
    if (single) {
      // A temporary hook on every instruction stops the run before the second one; the block
      // at pc is translated afresh so that it calls the hook. (Unicorn's own instruction count
      // would do, but leaving it makes Unicorn drop every translated block.)
      uc_hook hook = 0;
      check(unicorn().hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&step_hook), this,
                               1, 0),
            "step hook");
      flush_code_cache(pc, 4);
      stepping_ = true;
      step_started_ = false;
      step_calls_ = 0;
      step_block_stop_ = false;
      block_start_instructions_ = instructions_;
      err = unicorn().emu_start(uc_, pc | 1u, 0, 0, 0);
      stepping_ = false;
      unicorn().hook_del(uc_, hook);
      flush_code_cache(pc, 4);
    } else {
      err = unicorn().emu_start(uc_, pc | 1u, 0, 0, 0);
    }
    if (!sram_fetch_ || halt_ != Halt::None || pending_fault_) break;
    // The program went to run code from SRAM for the first time, and nothing of it has run:
    // with SRAM executable, the run goes on from that instruction, exactly as if it had
    // always been. A step that branched there is done.
    make_sram_executable();
    write_reg(uc_, UC_ARM_REG_PC, *sram_fetch_ | 1u);
    sram_fetch_.reset();
    if (single && step_started_) {
      err = UC_ERR_OK;
      break;
    }
  }
  if (single) {
    // The instruction ran (an IT instruction with its block, which counts as what it is),
    // unless nothing began at all. Unicorn calls no code hook for the instructions inside an
    // IT block, so they are counted from the IT instruction's mask.
    const unsigned ran = step_calls_ == 0 ? 0 : step_length_now;
    if (!access_clock_) cycles_ += ran;
    instructions_ += ran;
    // Stopped by the step hook before an instruction of the same block: the next run finishes
    // the block first. After a branch, an exception entry or return, a new block begins.
    resume_mid_block_ = !step_block_stop_ && step_calls_ >= 2 && halt_ == Halt::None;
  }
  return finish_slice(err);
}

Fault CortexM3::undefined_instruction(uint32_t pc) const {
  if ((read_reg(uc_, UC_ARM_REG_XPSR) & kXpsrThumb) == 0) {
    // An interworking branch (BX, BLX, POP or LDR into pc) to an even address clears EPSR.T.
    // Unicorn then refuses the code there as ARM code; the chip, which has no ARM state, takes
    // a UsageFault before the first instruction runs.
    return make_fault(Fault::Kind::InvalidState, pc, kInvalidStateDetail);
  }
  uint8_t code[4] = {};
  read_memory(pc, code);
  return make_fault(Fault::Kind::Undefined, pc,
                    fmt::format("instruction {:02x}{:02x} {:02x}{:02x} cannot run", code[1],
                                code[0], code[3], code[2]));
}

StopReason CortexM3::finish_slice(int err) {
  if (pending_fault_) return {StopReason::Kind::Fault, std::move(pending_fault_)};
  if (err == UC_ERR_INSN_INVALID) {
    const uint32_t pc = reg(15);
    return {StopReason::Kind::Fault, undefined_instruction(pc)};
  }
  if (err != UC_ERR_OK) {
    return {StopReason::Kind::Fault,
            make_fault(Fault::Kind::Unsupported, 0, unicorn().strerror(static_cast<uc_err>(err)))};
  }
  switch (halt_) {
    case Halt::Deadline:
      // Stopped just before the block at block_addr_. With code hooks in place Unicorn 2.0.1
      // can leave the PC register at the start of an earlier, chained block although that
      // block has run (every other register is up to date), so the PC is set from the hook.
      // Its bit 0 keeps EPSR.T as it stands: clear after a branch to an even address, so that
      // the next slice faults there (take_pending_exception) rather than run it as Thumb code.
      write_reg(uc_, UC_ARM_REG_PC,
                block_addr_ | ((read_reg(uc_, UC_ARM_REG_XPSR) & kXpsrThumb) != 0 ? 1u : 0u));
      return {};
    case Halt::Breakpoint:
      return {StopReason::Kind::Breakpoint, {}};
    case Halt::Interrupt:
      break;
    default:
      return {};
  }
  const uint32_t pc = reg(15);
  std::optional<Fault> f;
  switch (halt_intno_) {
    case kExcpExceptionExit:
      f = return_from_exception(pc | 1u);
      break;
    case kExcpSvc:
      f = enter_exception(11, bus_.group_priority(11));
      break;
    case kExcpBkpt:
      if (debugger_attached_) return {StopReason::Kind::Breakpoint, {}};
      f = make_fault(Fault::Kind::Breakpoint, pc, "BKPT instruction with no debugger attached");
      break;
    case kExcpUndefined:
    case kExcpNoCoprocessor:
      f = undefined_instruction(pc);
      break;
    case kExcpInvalidState:
      f = make_fault(Fault::Kind::InvalidState, pc, kInvalidStateDetail);
      break;
    case kExcpPrefetchAbort:
      f = make_fault(Fault::Kind::UnmappedFetch, pc, "instruction fetch refused");
      break;
    case kExcpDataAbort:
      f = make_fault(Fault::Kind::UnmappedRead, 0, "data access refused");
      break;
    case kExcpUnaligned:
      f = make_fault(Fault::Kind::Unaligned, 0, "UNALIGNED: an access that must be aligned");
      break;
    default:
      f = make_fault(Fault::Kind::Unsupported, 0,
                     fmt::format("processor exception {} from the emulator", halt_intno_));
      break;
  }
  if (f) return {StopReason::Kind::Fault, f};
  return {};
}

}  // namespace pelkin::emu
