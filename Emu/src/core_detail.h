// Helpers shared by the parts of the emulated core.
#pragma once

#include "unicorn_library.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "vb/memory_map.h"

namespace pelkin::emu::detail {

// The peripheral windows that go to the SystemBus.
inline constexpr uint32_t kPeriphBase = vb::map::kPeriphBase;
inline constexpr uint32_t kPeriphSize = vb::map::kPeriphSize;
inline constexpr uint32_t kScsBase = vb::map::kScsBase;
inline constexpr uint32_t kScsSize = vb::map::kScsSize;
// Unicorn traps a branch to an EXC_RETURN value (0xFFFFFFF0 and up) only when the page that
// holds those addresses is mapped; nothing in it is ever run.
inline constexpr uint32_t kExcReturnPage = 0xFFFF'F000;
inline constexpr uint32_t kExcReturnBase = 0xFFFF'FFF0;

// Block cache entries: instruction count in the low bits, a flag for a branch to itself.
inline constexpr uint32_t kCountMask = 0x7FFF;
inline constexpr uint32_t kSelfLoopFlag = 0x8000;

inline constexpr uint32_t kXpsrThumb = 1u << 24;       // EPSR.T
inline constexpr uint32_t kXpsrStackPad = 1u << 9;     // stacked xPSR: frame was realigned
inline constexpr uint32_t kXpsrIpsrMask = 0x1FF;
inline constexpr uint32_t kXpsrItMask = 0x0600FC00;     // IT/ICI bits [26:25] and [15:10]
// What a fault report says when EPSR.T is clear at an instruction: the core has no ARM state.
inline constexpr char kInvalidStateDetail[] =
    "INVSTATE: an instruction with EPSR.T clear (a branch to an even address)";

// Whether a Thumb instruction whose first halfword this is takes 32 bits (ARMv7-M A5.1).
inline constexpr bool is_wide(uint16_t first_halfword) { return (first_halfword >> 11) >= 0x1D; }

inline constexpr std::array<int, 16> kCoreRegs = {
    UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4, UC_ARM_REG_R5,
    UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};

// QEMU's exception numbers, as Unicorn hands them to interrupt hooks.
inline constexpr uint32_t kExcpUndefined = 1;
inline constexpr uint32_t kExcpSvc = 2;
inline constexpr uint32_t kExcpPrefetchAbort = 3;
inline constexpr uint32_t kExcpDataAbort = 4;
inline constexpr uint32_t kExcpBkpt = 7;
inline constexpr uint32_t kExcpExceptionExit = 8;
inline constexpr uint32_t kExcpNoCoprocessor = 17;
inline constexpr uint32_t kExcpInvalidState = 18;
inline constexpr uint32_t kExcpUnaligned = 22;

inline uint32_t read_reg(uc_engine* uc, int id) {
  uint32_t v = 0;
  unicorn().reg_read(uc, id, &v);
  return v;
}

inline void write_reg(uc_engine* uc, int id, uint32_t v) { unicorn().reg_write(uc, id, &v); }

inline void check(uc_err e, const char* what) {
  if (e != UC_ERR_OK) {
    throw std::runtime_error(std::string("unicorn: ") + what + ": " + unicorn().strerror(e));
  }
}

}  // namespace pelkin::emu::detail
