// The clock: instructions per translated block, idle loops, exact cycles inside a block.
#include <algorithm>
#include <array>
#include <cstring>

#include "core_detail.h"
#include "emu/cortex_m3.h"

namespace pelkin::emu {

using namespace detail;

uint32_t CortexM3::count_instructions(uint32_t addr, uint32_t size) const {
  const uint8_t* p = code_pointer(addr, size);
  if (p == nullptr) return size / 2;
  uint32_t n = 0;
  for (uint32_t off = 0; off < size; ++n) {
    uint16_t hw;
    std::memcpy(&hw, p + off, 2);
    off += is_wide(hw) ? 4 : 2;
  }
  return n;
}

uint32_t CortexM3::block_instructions(uint32_t addr, uint32_t size) {
  const uint32_t off = addr >= kFlashBase ? addr - kFlashBase : addr;
  const bool cached = addr < kFlashSize || (addr >= kFlashBase && off < kFlashSize);
  if (cached) {
    const uint32_t e = block_cache_[off / 2];
    if ((e >> 16) == size && size != 0) return e;
  }
  uint32_t entry = (size << 16) | (count_instructions(addr, size) & kCountMask);
  if (is_idle_loop(addr, size)) entry |= kSelfLoopFlag;
  if (cached && size < 0x10000) block_cache_[off / 2] = entry;
  return entry;
}

bool CortexM3::is_idle_loop(uint32_t addr, uint32_t size) const {
  // NOPs (0xBF00), then an unconditional branch back to the first of them: b.n (T2) or b.w (T4).
  const uint8_t* p = code_pointer(addr, size);
  if (p == nullptr || size < 2 || size > 16) return false;
  uint32_t off = 0;
  uint16_t hw = 0;
  for (;; off += 2) {
    if (off >= size) return false;
    std::memcpy(&hw, p + off, 2);
    if (hw != 0xBF00) break;
  }
  const uint32_t branch_pc = addr + off + 4;  // the PC value a Thumb branch is relative to
  if ((hw & 0xF800) == 0xE000 && off + 2 == size) {
    const int32_t imm = static_cast<int32_t>(static_cast<uint32_t>(hw & 0x7FF) << 21) >> 20;
    return branch_pc + static_cast<uint32_t>(imm) == addr;
  }
  if (off + 4 == size) {
    uint16_t lo;
    std::memcpy(&lo, p + off + 2, 2);
    if ((hw & 0xF800) != 0xF000 || (lo & 0xD000) != 0x9000) return false;
    const uint32_t s = (hw >> 10) & 1;
    const uint32_t i1 = ~(((lo >> 13) & 1) ^ s) & 1;
    const uint32_t i2 = ~(((lo >> 11) & 1) ^ s) & 1;
    const uint32_t raw = (s << 24) | (i1 << 23) | (i2 << 22) | ((hw & 0x3FFu) << 12) |
                         ((lo & 0x7FFu) << 1);
    const int32_t imm = static_cast<int32_t>(raw << 7) >> 7;
    return branch_pc + static_cast<uint32_t>(imm) == addr;
  }
  return false;
}

bool CortexM3::idle_loop_at(uint32_t addr) const {
  for (uint32_t size = 2; size <= 16; size += 2) {
    if (is_idle_loop(addr, size)) return true;
  }
  return false;
}

// Called at the start of the block that made the last pure read, before it is counted.
void CortexM3::idle_visit(uc_engine* uc) {
  static constexpr std::array<int, 21> kIds = {
      UC_ARM_REG_R0,  UC_ARM_REG_R1,      UC_ARM_REG_R2,      UC_ARM_REG_R3,        UC_ARM_REG_R4,
      UC_ARM_REG_R5,  UC_ARM_REG_R6,      UC_ARM_REG_R7,      UC_ARM_REG_R8,        UC_ARM_REG_R9,
      UC_ARM_REG_R10, UC_ARM_REG_R11,     UC_ARM_REG_R12,     UC_ARM_REG_SP,        UC_ARM_REG_LR,
      UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK,
      UC_ARM_REG_CONTROL, UC_ARM_REG_MSP};
  std::array<uint32_t, kIds.size()> regs{};
  std::array<void*, kIds.size()> ptrs{};
  for (size_t i = 0; i < regs.size(); ++i) ptrs[i] = &regs[i];
  unicorn().reg_read_batch(uc, const_cast<int*>(kIds.data()), ptrs.data(),
                           static_cast<int>(kIds.size()));
  const uint32_t sp = regs[13];
  // Thread mode on the main stack, interrupts open, nothing waiting. Breakpoints need no
  // check: one that a round reaches stops the run, and every run starts its rounds afresh, so
  // rounds that were compared reached none; the rounds skipped, in the same state, would not.
  if (data_end_ == 0 || !active_.empty() || regs[16] != 0 || regs[18] != 0 || regs[19] != 0 ||
      watch_primask_ || sp < kSramBase || sp > data_begin_) {
    idle_reset();
    return;
  }
  const uint8_t* stack = sram_.data() + (sp - kSramBase);
  const size_t stack_bytes = data_begin_ - sp;
  const uint8_t* data = sram_.data() + (data_begin_ - kSramBase);
  const size_t data_bytes = data_end_ - data_begin_;
  IdleWatch& w = idle_;
  const uint64_t changes = bus_.changes();
  constexpr size_t kRegBytes = sizeof regs;
  if (w.valid && changes == w.changes && probe_calls_ == w.probe_calls &&
      w.place.size() == kRegBytes + stack_bytes &&
      std::memcmp(w.place.data(), regs.data(), kRegBytes) == 0 &&
      std::memcmp(w.place.data() + kRegBytes, stack, stack_bytes) == 0) {
    if (std::memcmp(w.data.data(), data, data_bytes) == 0) {
      // One round ago the program was here in this very state, and nothing happened since:
      // let the rounds pass that end before the next event.
      const uint64_t round = cycles_ - w.cycles;
      const uint64_t horizon = std::min(limit_, bus_.next_any_event());
      if (round > 0 && cycles_ + round < horizon) {
        uint64_t n = (horizon - 1 - cycles_) / round;
        if (instruction_cap_ != UINT64_MAX) {
          // A run that must stop at an instruction count passes no round beyond it (with room
          // for the block about to run).
          const uint64_t per = instructions_ - w.instructions;
          const uint64_t room = instruction_cap_ > instructions_ + kCountMask
                                    ? instruction_cap_ - instructions_ - kCountMask
                                    : 0;
          if (per > 0) n = std::min(n, room / per);
        }
        instructions_ += n * (instructions_ - w.instructions);
        cycles_ += n * round;
        skipped_cycles_ += n * round;
        ++skips_;
      }
      w.cycles = cycles_;
      w.instructions = instructions_;
      w.misses = 0;
      return;
    }
  } else if (w.valid && changes == w.changes && probe_calls_ == w.probe_calls && ++w.misses < 64) {
    return;  // another visit within the round: keep comparing with the first
  }
  w.place.resize(kRegBytes + stack_bytes);
  std::memcpy(w.place.data(), regs.data(), kRegBytes);
  std::memcpy(w.place.data() + kRegBytes, stack, stack_bytes);
  w.data.assign(data, data + data_bytes);
  w.valid = true;
  w.misses = 0;
  w.cycles = cycles_;
  w.instructions = instructions_;
  w.changes = changes;
  w.probe_calls = probe_calls_;
}

uint64_t CortexM3::exact_cycles_at(uint32_t addr) const {
  if (stepping_ || access_clock_ || addr < block_addr_ || addr >= block_addr_ + block_size_) {
    return cycles_;
  }
  return block_start_cycles_ + count_instructions(block_addr_, addr - block_addr_);
}

void CortexM3::uncount_from(uint32_t addr) {
  if (addr < block_addr_ || addr >= block_addr_ + block_size_) return;
  const uint32_t n = count_instructions(addr, block_addr_ + block_size_ - addr);
  if (!access_clock_) cycles_ -= n;
  instructions_ -= n;
  block_size_ = addr - block_addr_;
}

}  // namespace pelkin::emu
