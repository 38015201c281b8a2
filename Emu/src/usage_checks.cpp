// UsageFaults that Unicorn 2.0.1 (QEMU 5.0) does not take for the Cortex-M3, checked here:
// LDRD, STRD, LDM and STM at an address that is not word-aligned (UNALIGNED; single loads and
// stores may be unaligned, as CCR.UNALIGN_TRP is clear), and SDIV or UDIV by zero while
// CCR.DIV_0_TRP is set (DIVBYZERO).
//
// The instructions are found when the image is loaded, by decoding each function of the symbol
// table from its start, and each gets a code hook that looks at its operands just before it
// runs. The hooks cost nothing elsewhere. PUSH, POP and the forms based on SP are left out: SP
// is always word-aligned on this core. As with breakpoints, Unicorn does not stop inside an IT
// block; a conditional instruction there is checked whatever its condition.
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

constexpr uint32_t kCcr = vb::map::kScbCcr;
constexpr uint32_t kCcrDiv0Trp = 1u << 4;      // DIV_0_TRP: trap on divide by zero
constexpr uint8_t kSp = 13;
constexpr uint8_t kPc = 15;

}  // namespace

struct UsageChecks {
  // The check an instruction needs, if any (ARMv7-M encodings: LDRD/STRD immediate T1,
  // LDM/STM T1 and T2, LDMDB/STMDB T1, SDIV/UDIV T1).
  static std::optional<CortexM3::UsageCheck> check_for(uint16_t hw1, uint16_t hw2, bool wide) {
    using Check = CortexM3::UsageCheck;
    Check c;
    if (!wide) {
      if ((hw1 & 0xF000) != 0xC000) return std::nullopt;  // LDM/STM T1: 1100 L Rn reglist
      c.kind = Check::Kind::Multiple;
      c.rn = static_cast<uint8_t>((hw1 >> 8) & 7);
      return c;
    }
    const auto rn = static_cast<uint8_t>(hw1 & 0xF);
    if ((hw1 & 0xFE40) == 0xE840) {
      // LDRD/STRD (immediate): 1110 100P U1WL Rn | Rt Rt2 imm8. P = W = 0 is load/store
      // exclusive or table branch instead.
      const bool pre = (hw1 & 0x0100) != 0;
      const bool up = (hw1 & 0x0080) != 0;
      const bool wback = (hw1 & 0x0020) != 0;
      if (!pre && !wback) return std::nullopt;
      if (rn == kSp || rn == kPc) return std::nullopt;  // SP aligned; literal: PC aligned to 4
      const auto imm = static_cast<int32_t>((hw2 & 0xFF) << 2);
      c.kind = Check::Kind::Pair;
      c.rn = rn;
      c.offset = pre ? (up ? imm : -imm) : 0;
      return c;
    }
    const uint16_t m = hw1 & 0xFFD0;
    if (m == 0xE880 || m == 0xE890 || m == 0xE900 || m == 0xE910) {
      // STM/LDM (IA) 1110 1000 10WL Rn, STMDB/LDMDB 1110 1001 00WL Rn: the lowest address is
      // Rn or Rn - 4n, word-aligned exactly when Rn is.
      if (rn == kSp) return std::nullopt;
      c.kind = Check::Kind::Multiple;
      c.rn = rn;
      return c;
    }
    if (((hw1 & 0xFFF0) == 0xFB90 || (hw1 & 0xFFF0) == 0xFBB0) && (hw2 & 0xF0F0) == 0xF0F0) {
      c.kind = Check::Kind::Divide;  // SDIV/UDIV: 1111 1011 1001/1011 Rn | 1111 Rd 1111 Rm
      c.rm = static_cast<uint8_t>(hw2 & 0xF);
      return c;
    }
    return std::nullopt;
  }

  static void code(uc_engine* uc, uint64_t addr, uint32_t, void* user) {
    auto& check = *static_cast<CortexM3::UsageCheck*>(user);
    auto& c = *check.core;
    const auto a = static_cast<uint32_t>(addr);
    if (a != check.addr) return;
    std::optional<Fault> f;
    switch (check.kind) {
      case CortexM3::UsageCheck::Kind::Pair:
      case CortexM3::UsageCheck::Kind::Multiple: {
        const uint32_t at = read_reg(uc, kCoreRegs[check.rn]) + static_cast<uint32_t>(check.offset);
        if ((at & 3) == 0) return;
        f = c.make_fault(Fault::Kind::Unaligned, at,
                         fmt::format("UNALIGNED: {} at {:#010x}, which is not word-aligned",
                                     check.kind == CortexM3::UsageCheck::Kind::Pair
                                         ? "LDRD/STRD"
                                         : "LDM/STM",
                                     at));
        break;
      }
      case CortexM3::UsageCheck::Kind::Divide: {
        if (read_reg(uc, kCoreRegs[check.rm]) != 0) return;
        const auto ccr = c.bus_.peek(kCcr);
        if (!ccr || (*ccr & kCcrDiv0Trp) == 0) return;  // the result is 0, as on the chip
        f = c.make_fault(Fault::Kind::DivideByZero, a,
                         fmt::format("DIVBYZERO: division by r{} = 0 with CCR.DIV_0_TRP set",
                                     check.rm));
        break;
      }
    }
    // Stopped before the instruction runs: it is not counted, and the report shows it.
    c.uncount_from(a);
    f->regs.r[15] = a;
    if (!c.pending_fault_) c.pending_fault_ = std::move(f);
    unicorn().emu_stop(uc);
  }
};

void CortexM3::install_usage_checks(const ElfImage& image) {
  for (const auto& u : usage_checks_) unicorn().hook_del(uc_, u->handle);
  usage_checks_.clear();
  std::vector<Symbol> functions;
  for (const Symbol& s : image.symbols()) {
    if (s.function && code_pointer(s.address, 2) != nullptr) functions.push_back(s);
  }
  for (size_t i = 0; i < functions.size(); ++i) {
    const Symbol& fn = functions[i];
    // A function without a size (an assembly routine) reaches to the next one.
    uint32_t end = fn.address + fn.size;
    if (fn.size == 0) end = i + 1 < functions.size() ? functions[i + 1].address : fn.address + 256;
    for (uint32_t a = fn.address; a + 2 <= end;) {
      const uint8_t* p = code_pointer(a, 2);
      if (p == nullptr) break;
      uint16_t hw1 = 0;
      uint16_t hw2 = 0;
      std::memcpy(&hw1, p, 2);
      const bool wide = is_wide(hw1);
      if (wide) {
        const uint8_t* q = code_pointer(a + 2, 2);
        if (q == nullptr) break;
        std::memcpy(&hw2, q, 2);
      }
      if (auto c = UsageChecks::check_for(hw1, hw2, wide)) {
        const bool known = std::any_of(usage_checks_.begin(), usage_checks_.end(),
                                       [&](const auto& u) { return u->addr == a; });
        if (!known) {
          auto u = std::make_unique<UsageCheck>(*c);
          u->core = this;
          u->addr = a;
          check(unicorn().hook_add(uc_, &u->handle, UC_HOOK_CODE,
                                   reinterpret_cast<void*>(&UsageChecks::code), u.get(), a, a),
                "usage check hook");
          usage_checks_.push_back(std::move(u));
        }
      }
      a += wide ? 4 : 2;
    }
  }
}

}  // namespace pelkin::emu
