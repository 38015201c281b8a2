// The core's memory (image loading, reset, reads and writes for tools) and registers.
#include "emu/cortex_m3.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "core_detail.h"
#include "emu/elf_image.h"

namespace pelkin::emu {

using namespace detail;

// Copies each segment into the flash or SRAM buffer only when it fits wholly inside one of them,
// and throws ImageError otherwise. The end is computed in 64 bits so that a segment near the top
// of the address space cannot wrap and pass the check. For example, 0x200 bytes at kFlashBase +
// 0x100 fill flash_[0x100, 0x300).
void CortexM3::load(const ElfImage& image) {
  for (const Segment& seg : image.segments()) {
    const uint64_t end = uint64_t{seg.address} + seg.bytes.size();
    if (seg.address >= kFlashBase && end <= uint64_t{kFlashBase} + kFlashSize) {
      std::memcpy(flash_.data() + (seg.address - kFlashBase), seg.bytes.data(), seg.bytes.size());
    } else if (seg.address >= kSramBase && end <= uint64_t{kSramBase} + kSramSize) {
      std::memcpy(sram_.data() + (seg.address - kSramBase), seg.bytes.data(), seg.bytes.size());
    } else {
      throw ImageError(fmt::format("{}: {} bytes at {:#010x} do not fit the chip's flash or SRAM",
                                   image.path().string(), seg.bytes.size(), seg.address));
    }
  }
  install_usage_checks(image);
  // Flash bytes have just changed, so any translation or block-cache entry made from the old bytes
  // is dropped for the whole flash.
  flush_code_cache(kFlashBase, kFlashSize);
  // The data range is cleared first, so it stays empty (0, 0) unless both symbols exist, run
  // forward and lie inside SRAM.
  data_begin_ = data_end_ = 0;
  const auto begin = image.find("__data_start"), end = image.find("__bss_end");
  if (begin && end && begin->address >= kSramBase && end->address >= begin->address &&
      end->address <= kSramBase + kSramSize) {
    data_begin_ = begin->address;
    data_end_ = end->address;
  }
  // Every method in this file that changes memory, registers or the run mode calls idle_reset.
  idle_reset();
}

void CortexM3::set_fast_forward(bool on) {
  fast_forward_ = on;
  idle_reset();
}

void CortexM3::reset() {
  // SRAM is painted with kSramPaint so that Emulator::stack_high_water can later count the bytes
  // the stack never touched.
  std::fill(sram_.begin(), sram_.end(), kSramPaint);
  idle_reset();
  active_.clear();
  watch_primask_ = false;
  access_clock_ = bus_.counts_accesses();
  exception_paid_ = false;
  charged_at_ = instructions_;
  bus_.restart();
  // Indices 0 to 12 of kCoreRegs are R0 to R12; SP, LR and PC are set below from the vector table.
  for (int i = 0; i < 13; ++i) write_reg(uc_, kCoreRegs[i], 0);
  write_reg(uc_, UC_ARM_REG_XPSR, kXpsrThumb);
  write_reg(uc_, UC_ARM_REG_PRIMASK, 0);
  write_reg(uc_, UC_ARM_REG_CONTROL, 0);
  // Word 0 is read through the flash alias at address 0, and its low two bits are cleared. For
  // example, 0x20002003 gives SP 0x20002000. An unreadable word reads as 0.
  write_reg(uc_, UC_ARM_REG_SP, read_word(0) & ~3u);
  write_reg(uc_, UC_ARM_REG_LR, 0xFFFF'FFFF);
  // Bit 0 of the reset vector goes to EPSR.T. Clear, the core cannot run a single instruction
  // (it has no ARM state) and takes a UsageFault at once; Unicorn would set it regardless.
  const uint32_t entry = read_word(4);
  write_reg(uc_, UC_ARM_REG_PC, entry | 1u);
  // The reset fault is cleared on every reset, so an earlier bad vector does not carry over. With
  // entry 0x100, PC becomes 0x101, and the recorded fault at address 4 shows EPSR.T clear in its
  // register copy.
  reset_fault_.reset();
  if ((entry & 1) == 0) {
    reset_fault_ = make_fault(Fault::Kind::InvalidState, 4,
                              fmt::format("INVSTATE: the reset vector {:#010x} has the Thumb bit "
                                          "clear",
                                          entry));
    reset_fault_->regs.xpsr &= ~kXpsrThumb;
  }
}

// Returns a host pointer only when all of [addr, addr+size) lies in one buffer, and nullptr for a
// range that crosses a region edge. Addresses below kFlashSize are the flash alias at 0; for
// example, addr 0x10 with size 4 gives &flash_[0x10].
const uint8_t* CortexM3::code_pointer(uint32_t addr, uint32_t size) const {
  const uint64_t end = uint64_t{addr} + size;
  if (end <= kFlashSize) return flash_.data() + addr;
  if (addr >= kFlashBase && end <= uint64_t{kFlashBase} + kFlashSize) {
    return flash_.data() + (addr - kFlashBase);
  }
  if (addr >= kSramBase && end <= uint64_t{kSramBase} + kSramSize) {
    return sram_.data() + (addr - kSramBase);
  }
  return nullptr;
}


void CortexM3::fail_in_callback(uc_engine* uc, const std::string& what) {
  // Only the first fault raised from a callback is kept; later ones still stop the engine but do
  // not replace it.
  if (!pending_fault_) pending_fault_ = make_fault(Fault::Kind::Unsupported, 0, what);
  unicorn().emu_stop(uc);
}

// For flash addresses, the block cache also drops one entry per halfword, and Unicorn drops the
// alias at 0. For example, kFlashBase + 0x100 with size 8 clears block_cache_[0x80, 0x84).
void CortexM3::flush_code_cache(uint32_t addr, uint32_t size) {
  unicorn().remove_cache(uc_, addr, uint64_t{addr} + size);
  if (addr >= kFlashBase) {
    const uint32_t off = addr - kFlashBase;
    for (uint32_t i = off / 2; i < std::min(kFlashSize, off + size) / 2; ++i) block_cache_[i] = 0;
    unicorn().remove_cache(uc_, off, uint64_t{off} + size);  // the alias at 0
  }
}

uint64_t CortexM3::cycles() const { return probe_cycles_ ? *probe_cycles_ : cycles_; }

Registers CortexM3::registers() const {
  Registers out;
  for (int i = 0; i < 16; ++i) out.r[i] = read_reg(uc_, kCoreRegs[i]);
  out.xpsr = read_reg(uc_, UC_ARM_REG_XPSR);
  out.msp = read_reg(uc_, UC_ARM_REG_MSP);
  out.psp = read_reg(uc_, UC_ARM_REG_PSP);
  out.primask = read_reg(uc_, UC_ARM_REG_PRIMASK);
  out.basepri = read_reg(uc_, UC_ARM_REG_BASEPRI);
  out.faultmask = read_reg(uc_, UC_ARM_REG_FAULTMASK);
  out.basepri = read_reg(uc_, UC_ARM_REG_BASEPRI);
  out.faultmask = read_reg(uc_, UC_ARM_REG_FAULTMASK);
  out.control = read_reg(uc_, UC_ARM_REG_CONTROL);
  return out;
}

// at() makes n outside 0..15 throw std::out_of_range.
uint32_t CortexM3::reg(int n) const { return read_reg(uc_, kCoreRegs.at(n)); }

void CortexM3::set_reg(int n, uint32_t value) {
  idle_reset();
  ++edits_;
  // A new PC cannot resume a block part-way through. Bit 0 is forced so the core stays in Thumb
  // state: set_reg(15, 0x200) writes 0x201.
  if (n == 15) resume_mid_block_ = false;
  write_reg(uc_, kCoreRegs.at(n), n == 15 ? value | 1u : value);
}

std::vector<unsigned> CortexM3::active_exceptions() const {
  std::vector<unsigned> out;
  for (const Active& a : active_) out.push_back(a.number);
  return out;
}

bool CortexM3::read_memory(uint32_t addr, std::span<uint8_t> out) const {
  if (out.empty()) return true;
  // Fast path: the whole range lies in one memory buffer. Otherwise bytes are taken one at a time,
  // and a byte in a peripheral window comes from its aligned word at lane a & 3. For example, a =
  // base + 2 takes bits 16 to 23. Any other byte, or a peek with no value, returns false and
  // leaves out partly filled.
  if (const uint8_t* p = code_pointer(addr, static_cast<uint32_t>(out.size()))) {
    std::memcpy(out.data(), p, out.size());
    return true;
  }
  for (size_t i = 0; i < out.size(); ++i) {
    const uint32_t a = addr + static_cast<uint32_t>(i);
    if (const uint8_t* p = code_pointer(a, 1)) {
      out[i] = *p;
      continue;
    }
    const bool peripheral = (a >= kPeriphBase && a < kPeriphBase + kPeriphSize) ||
                            (a >= kScsBase && a < kScsBase + kScsSize);
    if (!peripheral) return false;
    const auto word = bus_.peek(a & ~3u);
    if (!word) return false;
    out[i] = static_cast<uint8_t>(*word >> (8 * (a & 3)));
  }
  return true;
}

bool CortexM3::write_memory(uint32_t addr, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return true;
  const auto size = static_cast<uint32_t>(bytes.size());
  auto* p = const_cast<uint8_t*>(code_pointer(addr, size));
  // Writes go only to flash or SRAM and must fit in one region; peripherals are never written
  // here, and a refused write changes nothing.
  if (p == nullptr) return false;
  idle_reset();
  ++edits_;
  std::memcpy(p, bytes.data(), size);
  // An alias address is translated to its kFlashBase form so that the block cache is cleared as
  // well; a write at 0x100 flushes kFlashBase + 0x100.
  flush_code_cache(addr < kFlashSize ? addr + kFlashBase : addr, size);
  return true;
}

uint32_t CortexM3::read_word(uint32_t addr) const {
  uint8_t b[4];
  if (!read_memory(addr, b)) return 0;
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}


// Pages equal to the same page of the previous snapshot are shared rather than copied, so a chain
// of snapshots holds only the pages that changed. The Unicorn context is freed through
// context_free when its last owner goes.
CortexM3::Snapshot CortexM3::save(const Snapshot* previous) const {
  const UnicornLibrary& lib = unicorn();
  Snapshot s;
  uc_context* ctx = nullptr;
  check(lib.context_alloc(uc_, &ctx), "context");
  s.context = std::shared_ptr<uc_context>(ctx, [](uc_context* c) { unicorn().context_free(c); });
  s.owner = this;
  check(lib.context_save(uc_, ctx), "save the context");
  // The PC as the core stands: after a stop Unicorn's own may lag (see finish_slice).
  const size_t pages = sram_.size() / kPageBytes;
  s.sram.reserve(pages);
  for (size_t i = 0; i < pages; ++i) {
    const uint8_t* bytes = sram_.data() + i * kPageBytes;
    if (previous != nullptr && i < previous->sram.size() &&
        std::memcmp(previous->sram[i]->data(), bytes, kPageBytes) == 0) {
      s.sram.push_back(previous->sram[i]);
      continue;
    }
    auto page = std::make_shared<Page>();
    std::memcpy(page->data(), bytes, kPageBytes);
    s.sram.push_back(std::move(page));
  }
  s.cycles = cycles_;
  s.instructions = instructions_;
  s.charged_at = charged_at_;
  s.skipped_cycles = skipped_cycles_;
  s.skips = skips_;
  s.watch_primask = watch_primask_;
  s.exception_paid = exception_paid_;
  s.mid_block = resume_mid_block_;
  s.block_addr = block_addr_;
  s.block_size = block_size_;
  s.block_start_cycles = block_start_cycles_;
  for (const Active& a : active_) s.active.emplace_back(a.number, a.priority);
  s.reset_fault = reset_fault_;
  // Counts the struct, the engine context and the page pointers, but not the page contents, which
  // may be shared.
  s.fixed_bytes = sizeof s + lib.context_size(uc_) + pages * sizeof(s.sram[0]);
  return s;
}

void CortexM3::restore(const Snapshot& s) {
  // Refuses a snapshot from another core or one without a context.
  if (s.owner != this || !s.context) {
    throw std::invalid_argument("a core's snapshot goes back into the core that saved it only");
  }
  check(unicorn().context_restore(uc_, s.context.get()), "restore the context");
  // Pages are copied back only while the whole page fits in sram_.
  for (size_t i = 0; i < s.sram.size() && (i + 1) * kPageBytes <= sram_.size(); ++i) {
    std::memcpy(sram_.data() + i * kPageBytes, s.sram[i]->data(), kPageBytes);
  }
  // Code run from SRAM was translated from what it held.
  if (sram_executable_) flush_code_cache(kSramBase, kSramSize);
  cycles_ = s.cycles;
  instructions_ = s.instructions;
  charged_at_ = s.charged_at;
  skipped_cycles_ = s.skipped_cycles;
  skips_ = s.skips;
  watch_primask_ = s.watch_primask;
  exception_paid_ = s.exception_paid;
  resume_mid_block_ = s.mid_block;
  block_addr_ = s.block_addr;
  block_size_ = s.block_size;
  block_start_cycles_ = s.block_start_cycles;
  active_.clear();
  for (const auto& [number, priority] : s.active) active_.push_back({number, priority});
  reset_fault_ = s.reset_fault;
  watch_hit_.reset();
  // Stops recorded before the restore must not fire after it.
  pending_fault_.reset();
  idle_reset();
}

}  // namespace pelkin::emu
