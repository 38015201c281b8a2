#include "emu/cortex_m3.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "emu/elf_image.h"
#include "core_detail.h"

namespace pelkin::emu {

using namespace detail;

namespace {

constexpr uint32_t kPeriphBase = 0x4000'0000;  // APB1, APB2 and AHB peripherals up to CRC
constexpr uint32_t kPeriphSize = 0x0002'4000;
constexpr uint32_t kScsBase = 0xE000'E000;     // SysTick, NVIC, SCB
constexpr uint32_t kScsSize = 0x1000;
// Unicorn traps a branch to an EXC_RETURN value (0xFFFFFFF0 and up) only when the page that
// holds those addresses is mapped; nothing in it is ever run.
constexpr uint32_t kExcReturnPage = 0xFFFF'F000;

constexpr uint32_t kExcReturnBase = 0xFFFF'FFF0;

bool is_wide(uint16_t first_halfword) { return (first_halfword >> 11) >= 0x1D; }

}  // namespace

struct CortexM3::Hook {
  CortexM3* core = nullptr;
  uc_hook handle = 0;
  uint32_t addr = 0;
  bool breakpoint = false;
  Probe fn;
};

// Unicorn calls plain functions; these forward to the core given as user data.
struct CoreCallbacks {
  static void block(uc_engine* uc, uint64_t addr, uint32_t size, void* user) {
    auto& c = *static_cast<CortexM3*>(user);
    if (c.stepping_) {
      // One instruction has run and the program goes on in another block: that is the step.
      if (c.step_started_) {
        c.block_addr_ = static_cast<uint32_t>(addr);
        c.block_size_ = 0;
        c.halt_ = CortexM3::Halt::Deadline;
        uc_emu_stop(uc);
      }
      return;
    }
    const auto a = static_cast<uint32_t>(addr);
    if (a >= kExcReturnBase) return;  // an exception return: trapped, never run
    bool stop = c.cycles_ >= c.limit_;
    if (!stop && c.watch_primask_) stop = read_reg(uc, UC_ARM_REG_PRIMASK) == 0;
    if (stop) {
      // The block has not run yet: stopping here leaves the clock at its start.
      c.block_addr_ = a;
      c.block_size_ = 0;
      c.halt_ = CortexM3::Halt::Deadline;
      uc_emu_stop(uc);
      return;
    }
    const uint32_t entry = c.block_instructions(a, size);
    const uint32_t n = entry & kCountMask;
    c.block_addr_ = a;
    c.block_size_ = size;
    c.block_start_cycles_ = c.cycles_;
    c.cycles_ += n;
    c.instructions_ += n;
    if ((entry & kSelfLoopFlag) != 0 && c.cycles_ < c.limit_ && !c.has_breakpoint(a) &&
        c.probes_.empty()) {
      // A loop of NOPs that branches back to itself only waits for an exception: let the
      // iterations up to the next event pass at once, one cycle per instruction, as if they
      // had run.
      const uint64_t idle = c.limit_ - c.cycles_;
      c.cycles_ += idle;
      c.instructions_ += idle;
    }
  }

  static void interrupt(uc_engine* uc, uint32_t intno, void* user) {
    auto& c = *static_cast<CortexM3*>(user);
    c.halt_ = CortexM3::Halt::Interrupt;
    c.halt_intno_ = intno;
    uc_emu_stop(uc);
  }

  static bool invalid(uc_engine* uc, uc_mem_type type, uint64_t addr, int size, int64_t,
                      void* user) {
    auto& c = *static_cast<CortexM3*>(user);
    Fault::Kind kind = Fault::Kind::UnmappedRead;
    switch (type) {
      case UC_MEM_WRITE_UNMAPPED: kind = Fault::Kind::UnmappedWrite; break;
      case UC_MEM_FETCH_UNMAPPED:
      case UC_MEM_FETCH_PROT: kind = Fault::Kind::UnmappedFetch; break;
      case UC_MEM_WRITE_PROT: kind = Fault::Kind::FlashWrite; break;
      default: break;
    }
    if (!c.pending_fault_) {
      Fault f = c.make_fault(kind, static_cast<uint32_t>(addr), fmt::format("{}-byte access", size));
      if (c.block_size_ > 0 && kind != Fault::Kind::UnmappedFetch) {
        // Unicorn does not say which instruction of the running block made the access; its
        // PC may even lie in an earlier block. The block that ran is known here.
        f.regs.r[15] = c.block_addr_;
        f.detail += fmt::format(", made by an instruction of the block {:#010x}-{:#010x}",
                                c.block_addr_, c.block_addr_ + c.block_size_ - 1);
      }
      c.pending_fault_ = std::move(f);
    }
    (void)uc;
    return false;
  }

  template <uint32_t Base>
  static uint64_t mmio_read(uc_engine* uc, uint64_t offset, unsigned size, void* user) {
    auto& c = *static_cast<CortexM3*>(user);
    try {
      c.bus_.advance_to(c.cycles_);
      return c.bus_.read(Base + static_cast<uint32_t>(offset), size);
    } catch (const std::exception& e) {
      c.fail_in_callback(uc, e.what());
      return 0;
    }
  }

  template <uint32_t Base>
  static void mmio_write(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value,
                         void* user) {
    auto& c = *static_cast<CortexM3*>(user);
    try {
      c.bus_.advance_to(c.cycles_);
      c.bus_.write(Base + static_cast<uint32_t>(offset), static_cast<uint32_t>(value), size);
      // A register write may start a timer or raise an exception: look again before the
      // next block.
      c.limit_ = std::min(c.limit_, c.bus_.next_event());
      if (c.bus_.pending()) c.limit_ = std::min(c.limit_, c.cycles_);
    } catch (const std::exception& e) {
      c.fail_in_callback(uc, e.what());
    }
  }

  static void code(uc_engine* uc, uint64_t addr, uint32_t, void* user) {
    auto& h = *static_cast<CortexM3::Hook*>(user);
    auto& c = *h.core;
    const auto a = static_cast<uint32_t>(addr);
    if (a != h.addr) return;
    if (h.breakpoint) {
      if (c.stepping_) return;
      c.uncount_from(a);
      c.halt_ = CortexM3::Halt::Breakpoint;
      uc_emu_stop(uc);
      return;
    }
    c.probe_cycles_ = c.exact_cycles_at(a);
    try {
      h.fn();
    } catch (const std::exception& e) {
      c.fail_in_callback(uc, e.what());
    }
    c.probe_cycles_.reset();
  }
};

CortexM3::CortexM3(SystemBus& bus)
    : bus_(bus), flash_(kFlashSize, 0xFF), sram_(kSramSize, kSramPaint),
      block_cache_(kFlashSize / 2, 0) {
  check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_),
        "open");
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), "select the Cortex-M3");
  map_memory();
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&CoreCallbacks::block), this,
                    1, 0),
        "block hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&CoreCallbacks::interrupt),
                    this, 1, 0),
        "interrupt hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID,
                    reinterpret_cast<void*>(&CoreCallbacks::invalid), this, 1, 0),
        "memory fault hook");
  // No exit address: a run ends only when a hook asks.
  check(uc_ctl_exits_enable(uc_), "exits");
}

CortexM3::~CortexM3() {
  if (uc_ != nullptr) uc_close(uc_);
}

void CortexM3::map_memory() {
  check(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()),
        "map flash");
  // With BOOT0 low the flash also answers at address 0, where the core fetches its vectors.
  check(uc_mem_map_ptr(uc_, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()),
        "map the flash alias");
  check(uc_mem_map_ptr(uc_, kSramBase, kSramSize, UC_PROT_ALL, sram_.data()), "map SRAM");
  check(uc_mmio_map(uc_, kPeriphBase, kPeriphSize, &CoreCallbacks::mmio_read<kPeriphBase>, this,
                    &CoreCallbacks::mmio_write<kPeriphBase>, this),
        "map peripherals");
  check(uc_mmio_map(uc_, kScsBase, kScsSize, &CoreCallbacks::mmio_read<kScsBase>, this,
                    &CoreCallbacks::mmio_write<kScsBase>, this),
        "map the system control space");
  check(uc_mem_map(uc_, kExcReturnPage, 0x1000, UC_PROT_READ | UC_PROT_EXEC),
        "map the exception-return page");
}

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
  flush_code_cache(kFlashBase, kFlashSize);
}

void CortexM3::reset() {
  std::fill(sram_.begin(), sram_.end(), kSramPaint);
  active_.clear();
  watch_primask_ = false;
  for (int i = 0; i < 13; ++i) write_reg(uc_, kCoreRegs[i], 0);
  write_reg(uc_, UC_ARM_REG_XPSR, kXpsrThumb);
  write_reg(uc_, UC_ARM_REG_PRIMASK, 0);
  write_reg(uc_, UC_ARM_REG_CONTROL, 0);
  write_reg(uc_, UC_ARM_REG_SP, read_word(0) & ~3u);
  write_reg(uc_, UC_ARM_REG_LR, 0xFFFF'FFFF);
  // Bit 0 of a value written to the PC selects Thumb state, the only one this core has.
  write_reg(uc_, UC_ARM_REG_PC, read_word(4) | 1u);
}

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

void CortexM3::fail_in_callback(uc_engine* uc, const std::string& what) {
  if (!pending_fault_) pending_fault_ = make_fault(Fault::Kind::Unsupported, 0, what);
  uc_emu_stop(uc);
}

void CortexM3::flush_code_cache(uint32_t addr, uint32_t size) {
  uc_ctl_remove_cache(uc_, addr, uint64_t{addr} + size);
  if (addr >= kFlashBase) {
    const uint32_t off = addr - kFlashBase;
    for (uint32_t i = off / 2; i < std::min(kFlashSize, off + size) / 2; ++i) block_cache_[i] = 0;
    uc_ctl_remove_cache(uc_, off, uint64_t{off} + size);  // the alias at 0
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

uint32_t CortexM3::reg(int n) const { return read_reg(uc_, kCoreRegs.at(n)); }

void CortexM3::set_reg(int n, uint32_t value) {
  write_reg(uc_, kCoreRegs.at(n), n == 15 ? value | 1u : value);
}

std::vector<unsigned> CortexM3::active_exceptions() const {
  std::vector<unsigned> out;
  for (const Active& a : active_) out.push_back(a.number);
  return out;
}

bool CortexM3::read_memory(uint32_t addr, std::span<uint8_t> out) const {
  if (out.empty()) return true;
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
  if (p == nullptr) return false;
  std::memcpy(p, bytes.data(), size);
  flush_code_cache(addr < kFlashSize ? addr + kFlashBase : addr, size);
  return true;
}

uint32_t CortexM3::read_word(uint32_t addr) const {
  uint8_t b[4];
  if (!read_memory(addr, b)) return 0;
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

void CortexM3::add_breakpoint(uint32_t addr) {
  addr &= ~1u;
  if (breakpoints_.count(addr) != 0) return;
  auto h = std::make_unique<Hook>();
  h->core = this;
  h->addr = addr;
  h->breakpoint = true;
  check(uc_hook_add(uc_, &h->handle, UC_HOOK_CODE, reinterpret_cast<void*>(&CoreCallbacks::code),
                    h.get(), addr, addr),
        "breakpoint hook");
  flush_code_cache(addr, 2);
  breakpoints_.emplace(addr, std::move(h));
}

void CortexM3::remove_breakpoint(uint32_t addr) {
  auto it = breakpoints_.find(addr & ~1u);
  if (it == breakpoints_.end()) return;
  uc_hook_del(uc_, it->second->handle);
  flush_code_cache(addr & ~1u, 2);
  breakpoints_.erase(it);
}

int CortexM3::add_probe(uint32_t addr, Probe fn) {
  addr &= ~1u;
  auto h = std::make_unique<Hook>();
  h->core = this;
  h->addr = addr;
  h->fn = std::move(fn);
  check(uc_hook_add(uc_, &h->handle, UC_HOOK_CODE, reinterpret_cast<void*>(&CoreCallbacks::code),
                    h.get(), addr, addr),
        "probe hook");
  flush_code_cache(addr, 2);
  const int id = next_probe_id_++;
  probes_.emplace(id, std::move(h));
  return id;
}

void CortexM3::remove_probe(int id) {
  auto it = probes_.find(id);
  if (it == probes_.end()) return;
  uc_hook_del(uc_, it->second->handle);
  flush_code_cache(it->second->addr, 2);
  probes_.erase(it);
}

}  // namespace pelkin::emu
