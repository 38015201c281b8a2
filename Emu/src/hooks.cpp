// The Unicorn side of the core: its hooks (block, interrupt, memory fault, peripheral
// access, code) forwarding to the core, the engine's set-up, breakpoints and probes.
#include "emu/cortex_m3.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "core_detail.h"
#include "emu/coverage.h"
#include "emu/elf_image.h"

namespace pelkin::emu {

using namespace detail;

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
    if (addr >= kExcReturnBase) return;  // an exception return: trapped, never run
    if (c.stepping_) {
      // One instruction has run and the program goes on in another block: that is the step.
      if (c.step_started_) {
        c.block_addr_ = static_cast<uint32_t>(addr);
        c.block_size_ = 0;
        c.step_block_stop_ = true;
        c.halt_ = CortexM3::Halt::Deadline;
        unicorn().emu_stop(uc);
      }
      return;
    }
    const auto a = static_cast<uint32_t>(addr);
    const uint32_t entry = c.block_instructions(a, size);
    const uint32_t n = entry & kCountMask;
    const bool past_cap = c.instructions_ + n > c.instruction_cap_;
    // The rest of a block that a breakpoint or a step interrupted runs as the block would have:
    // its start was already weighed against the deadline.
    const bool resumed = c.resume_mid_block_;
    bool stop = past_cap;
    if (!resumed) {
      stop = stop || c.cycles_ >= c.limit_;
      if (!stop && c.watch_primask_) stop = read_reg(uc, UC_ARM_REG_PRIMASK) == 0;
    }
    if (stop) {
      // The block has not run yet: stopping here leaves the clock at its start.
      c.capped_ = past_cap;
      c.block_addr_ = a;
      c.block_size_ = 0;
      c.halt_ = CortexM3::Halt::Deadline;
      unicorn().emu_stop(uc);
      return;
    }
    c.resume_mid_block_ = false;
    if (c.idle_.tracking && a == c.idle_.block) c.idle_visit(uc);
    if (c.coverage_ != nullptr) c.coverage_->record(a, size);
    c.block_addr_ = a;
    c.block_size_ = size;
    c.block_start_cycles_ = c.cycles_;
    c.block_start_instructions_ = c.instructions_;
    if (!c.access_clock_ || c.instructions_ - c.charged_at_ >= CortexM3::kUnchargedInstructions) {
      c.cycles_ += n;
    }
    c.instructions_ += n;
    if ((entry & kSelfLoopFlag) != 0 && c.cycles_ < c.limit_ && !c.has_breakpoint(a) &&
        c.probes_.empty()) {
      // A loop of NOPs that branches back to itself only waits for an exception: let the
      // iterations up to the next event pass at once, one cycle per instruction, as if they
      // had run.
      const uint64_t idle = c.limit_ - c.cycles_;
      c.cycles_ += idle;
      if (!c.access_clock_) c.instructions_ += idle;
    }
  }

  static void interrupt(uc_engine* uc, uint32_t intno, void* user) {
    auto& c = *static_cast<CortexM3*>(user);
    c.halt_ = CortexM3::Halt::Interrupt;
    c.halt_intno_ = intno;
    unicorn().emu_stop(uc);
  }

  static bool invalid(uc_engine* uc, uc_mem_type type, uint64_t addr, int size, int64_t value,
                      void* user) {
    auto& c = *static_cast<CortexM3*>(user);
    const bool read_only_sram =
        !c.sram_executable_ && addr >= kSramBase && addr < uint64_t{kSramBase} + kSramSize;
    if (type == UC_MEM_WRITE_PROT && read_only_sram) {
      // A store to SRAM, which Unicorn sees as read-only memory (see map_memory): made here,
      // in little-endian order. Unicorn then drops it. The bytes of an access past the end of
      // SRAM come back one at a time and fault as unmapped.
      const uint64_t fits = std::min<uint64_t>(static_cast<uint64_t>(size),
                                               uint64_t{kSramBase} + kSramSize - addr);
      if (!c.watchpoints_.empty()) c.check_watch(static_cast<uint32_t>(addr), size, true);
      uint8_t* p = c.sram_.data() + (addr - kSramBase);
      auto v = static_cast<uint64_t>(value);
      for (uint64_t i = 0; i < fits; ++i, v >>= 8) p[i] = static_cast<uint8_t>(v);
      return true;
    }
    if (type == UC_MEM_FETCH_PROT && read_only_sram) {
      // The program's first instruction from SRAM: the run stops before it, SRAM becomes
      // executable memory, and the run goes on from that instruction (see run_slice).
      c.sram_fetch_ = static_cast<uint32_t>(addr);
      return false;
    }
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
      const uint32_t addr = Base + static_cast<uint32_t>(offset);
      if (c.access_clock_) c.charge_access(uc, addr, false);
      if (c.bus_.pure_read(addr, size)) {
        // Rounds are compared at the block of the latest pure read until a first visit is
        // recorded there: the block of a polling loop's body.
        if (c.fast_forward_ && !c.idle_.valid) {
          c.idle_.tracking = true;
          c.idle_.block = c.block_addr_;
        }
      } else if (c.idle_.tracking) {
        c.idle_reset();
      }
      const uint32_t value = c.bus_.read(addr, size);
      if (c.access_clock_) c.after_charged_access(uc);
      return value;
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
      if (c.idle_.tracking) c.idle_reset();
      c.bus_.advance_to(c.cycles_);
      const uint32_t addr = Base + static_cast<uint32_t>(offset);
      if (c.access_clock_) c.charge_access(uc, addr, true);
      c.bus_.write(addr, static_cast<uint32_t>(value), size);
      if (c.access_clock_) c.after_charged_access(uc);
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
      if (c.stepping_ || !c.stops_enabled_) return;
      c.resume_mid_block_ = a != c.block_addr_;
      c.uncount_from(a);
      c.halt_ = CortexM3::Halt::Breakpoint;
      unicorn().emu_stop(uc);
      return;
    }
    ++c.probe_calls_;
    c.probe_cycles_ = c.exact_cycles_at(a);
    try {
      h.fn();
    } catch (const std::exception& e) {
      c.fail_in_callback(uc, e.what());
    }
    c.probe_cycles_.reset();
  }
};


void CortexM3::charge_access(uc_struct*, uint32_t addr, bool write) {
  cycles_ += bus_.charge_access(addr, write);
  charged_at_ = instructions_;
}

// As the firmware built for the PC takes a SysTick right after the access that makes it due,
// its cycles are paid here; the handler itself runs at the next block boundary.
void CortexM3::after_charged_access(uc_struct* uc) {
  if (exception_paid_ || !active_.empty()) return;
  const auto p = bus_.pending();
  if (!p || (read_reg(uc, UC_ARM_REG_PRIMASK) & 1) != 0) return;
  cycles_ += bus_.charge_exception(p->number);
  exception_paid_ = true;
  limit_ = std::min(limit_, cycles_);
}

CortexM3::CortexM3(SystemBus& bus)
    : bus_(bus), flash_(kFlashSize, 0xFF), sram_(kSramSize, kSramPaint),
      block_cache_(kFlashSize / 2, 0) {
  const UnicornLibrary& lib = unicorn();
  check(lib.open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "open");
  check(lib.set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), "select the Cortex-M3");
  map_memory();
  uc_hook h;
  check(lib.hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&CoreCallbacks::block), this,
                     1, 0),
        "block hook");
  check(lib.hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&CoreCallbacks::interrupt),
                     this, 1, 0),
        "interrupt hook");
  check(lib.hook_add(uc_, &h, UC_HOOK_MEM_INVALID,
                     reinterpret_cast<void*>(&CoreCallbacks::invalid), this, 1, 0),
        "memory fault hook");
  // No exit address: a run ends only when a hook asks.
  check(lib.exits_enable(uc_), "exits");
}

CortexM3::~CortexM3() {
  if (uc_ != nullptr) unicorn().close(uc_);
}

void CortexM3::map_memory() {
  const UnicornLibrary& lib = unicorn();
  check(lib.mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()),
        "map flash");
  // With BOOT0 low the flash also answers at address 0, where the core fetches its vectors.
  check(lib.mem_map_ptr(uc_, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()),
        "map the flash alias");
  // SRAM is sram_ itself, mapped read-only: loads run in the translated code, and every store
  // comes to the memory fault hook, which makes it (CoreCallbacks::invalid). Writable, every
  // store would go through Unicorn 2.0.1's check for code written over, which allocates and
  // frees a tree per store; as I/O, every load and store would go through its I/O dispatch.
  // Either way a stepped run takes about 1.6 times as long. Mapping alone does not make the
  // memory read-only to the translated code; protecting it does. The first instruction
  // fetched from SRAM makes it plain memory for good (make_sram_executable).
  check(lib.mem_map_ptr(uc_, kSramBase, kSramSize, UC_PROT_READ, sram_.data()), "map SRAM");
  check(lib.mem_protect(uc_, kSramBase, kSramSize, UC_PROT_READ), "make SRAM read-only");
  check(lib.mmio_map(uc_, kPeriphBase, kPeriphSize, &CoreCallbacks::mmio_read<kPeriphBase>, this,
                     &CoreCallbacks::mmio_write<kPeriphBase>, this),
        "map peripherals");
  check(lib.mmio_map(uc_, kScsBase, kScsSize, &CoreCallbacks::mmio_read<kScsBase>, this,
                     &CoreCallbacks::mmio_write<kScsBase>, this),
        "map the system control space");
  check(lib.mem_map(uc_, kExcReturnPage, 0x1000, UC_PROT_READ | UC_PROT_EXEC),
        "map the exception-return page");
}


void CortexM3::make_sram_executable() {
  // The same bytes stay behind both mappings, so nothing is copied.
  check(unicorn().mem_unmap(uc_, kSramBase, kSramSize), "unmap SRAM");
  check(unicorn().mem_map_ptr(uc_, kSramBase, kSramSize, UC_PROT_ALL, sram_.data()), "map SRAM");
  sram_executable_ = true;
}

void CortexM3::add_breakpoint(uint32_t addr) {
  addr &= ~1u;
  if (breakpoints_.count(addr) != 0) return;
  auto h = std::make_unique<Hook>();
  h->core = this;
  h->addr = addr;
  h->breakpoint = true;
  check(unicorn().hook_add(uc_, &h->handle, UC_HOOK_CODE,
                           reinterpret_cast<void*>(&CoreCallbacks::code), h.get(), addr, addr),
        "breakpoint hook");
  flush_code_cache(addr, 2);
  breakpoints_.emplace(addr, std::move(h));
}

void CortexM3::remove_breakpoint(uint32_t addr) {
  auto it = breakpoints_.find(addr & ~1u);
  if (it == breakpoints_.end()) return;
  unicorn().hook_del(uc_, it->second->handle);
  flush_code_cache(addr & ~1u, 2);
  breakpoints_.erase(it);
}

int CortexM3::add_probe(uint32_t addr, Probe fn) {
  addr &= ~1u;
  auto h = std::make_unique<Hook>();
  h->core = this;
  h->addr = addr;
  h->fn = std::move(fn);
  check(unicorn().hook_add(uc_, &h->handle, UC_HOOK_CODE,
                           reinterpret_cast<void*>(&CoreCallbacks::code), h.get(), addr, addr),
        "probe hook");
  flush_code_cache(addr, 2);
  const int id = next_probe_id_++;
  probes_.emplace(id, std::move(h));
  return id;
}

void CortexM3::remove_probe(int id) {
  auto it = probes_.find(id);
  if (it == probes_.end()) return;
  unicorn().hook_del(uc_, it->second->handle);
  flush_code_cache(it->second->addr, 2);
  probes_.erase(it);
}


void CortexM3::watch_hook(uc_struct*, int type, uint64_t addr, int size, int64_t, void* user) {
  static_cast<CortexM3*>(user)->check_watch(static_cast<uint32_t>(addr), size,
                                            type == UC_MEM_WRITE);
}

void CortexM3::check_watch(uint32_t addr, int size, bool write) {
  if (!stops_enabled_ || watch_hit_) return;
  const uint64_t end = uint64_t{addr} + static_cast<uint64_t>(size > 0 ? size : 1);
  for (const Watchpoint& w : watchpoints_) {
    if (w.kind == WatchKind::Write && !write) continue;
    if (w.kind == WatchKind::Read && write) continue;
    if (end <= w.address || addr >= uint64_t{w.address} + w.length) continue;
    watch_hit_ = WatchHit{w, addr, write, block_start_instructions_};
    // The run ends at the next block boundary (a step ends after its instruction anyway).
    limit_ = 0;
    return;
  }
}

void CortexM3::add_watchpoint(const Watchpoint& w) {
  if (std::find(watchpoints_.begin(), watchpoints_.end(), w) != watchpoints_.end()) return;
  watchpoints_.push_back(w);
  update_watch_hooks();
}

void CortexM3::remove_watchpoint(const Watchpoint& w) {
  std::erase(watchpoints_, w);
  update_watch_hooks();
}

void CortexM3::update_watch_hooks() {
  const UnicornLibrary& lib = unicorn();
  if (watchpoints_.empty()) {
    for (size_t& h : watch_hooks_) {
      if (h != 0) lib.hook_del(uc_, h);
      h = 0;
    }
    return;
  }
  if (watch_hooks_[0] != 0) return;
  // Every load and store is looked at while a watchpoint exists (stores to SRAM also come to
  // the memory fault hook, see map_memory). Translated code is dropped so that it calls them.
  check(lib.hook_add(uc_, &watch_hooks_[0], UC_HOOK_MEM_READ,
                     reinterpret_cast<void*>(&watch_hook), this, 1, 0),
        "watch hook");
  check(lib.hook_add(uc_, &watch_hooks_[1], UC_HOOK_MEM_WRITE,
                     reinterpret_cast<void*>(&watch_hook), this, 1, 0),
        "watch hook");
  flush_code_cache(kFlashBase, kFlashSize);
  if (sram_executable_) flush_code_cache(kSramBase, kSramSize);
}

}  // namespace pelkin::emu
