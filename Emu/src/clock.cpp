// The clock: instructions per translated block, idle loops, exact cycles inside a block.
#include <cstring>

#include "core_detail.h"
#include "emu/cortex_m3.h"

namespace pelkin::emu {

using namespace detail;

namespace {

bool is_wide(uint16_t first_halfword) { return (first_halfword >> 11) >= 0x1D; }

}  // namespace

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

uint64_t CortexM3::exact_cycles_at(uint32_t addr) const {
  if (stepping_ || addr < block_addr_ || addr >= block_addr_ + block_size_) return cycles_;
  return block_start_cycles_ + count_instructions(block_addr_, addr - block_addr_);
}

void CortexM3::uncount_from(uint32_t addr) {
  if (addr < block_addr_ || addr >= block_addr_ + block_size_) return;
  const uint32_t n = count_instructions(addr, block_addr_ + block_size_ - addr);
  cycles_ -= n;
  instructions_ -= n;
  block_size_ = addr - block_addr_;
}

}  // namespace pelkin::emu
