// What the stub tells the debugger about the target: its registers (the M-profile feature
// set, as a target description), and the signal each kind of fault stops with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "emu/cortex_m3.h"

namespace pelkin::emu::gdb {

// Signal numbers the stop replies carry as two hex digits: kSigTrap gives "S05", and kSigInt gives
// the "S02" sent when Ctrl-C stops a run.
inline constexpr int kSigInt = 2;
inline constexpr int kSigIll = 4;
inline constexpr int kSigTrap = 5;
inline constexpr int kSigBus = 7;
inline constexpr int kSigFpe = 8;
inline constexpr int kSigSegv = 11;
inline constexpr size_t kMaxMemoryRead = 4096;
inline constexpr int kRegisterCount = 23;  // r0-r15, xpsr, msp, psp, primask, basepri, faultmask, control

// The order of the reg elements fixes gdb's register numbers: r0-r12, sp, lr and pc are 0-15, xpsr
// is 16, and msp through control are 17-22. That is the numbering register_value reads, with the
// 23 registers kRegisterCount counts.
inline constexpr const char* kTargetXml = R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>arm</architecture>
  <feature name="org.gnu.gdb.arm.m-profile">
    <reg name="r0" bitsize="32"/>
    <reg name="r1" bitsize="32"/>
    <reg name="r2" bitsize="32"/>
    <reg name="r3" bitsize="32"/>
    <reg name="r4" bitsize="32"/>
    <reg name="r5" bitsize="32"/>
    <reg name="r6" bitsize="32"/>
    <reg name="r7" bitsize="32"/>
    <reg name="r8" bitsize="32"/>
    <reg name="r9" bitsize="32"/>
    <reg name="r10" bitsize="32"/>
    <reg name="r11" bitsize="32"/>
    <reg name="r12" bitsize="32"/>
    <reg name="sp" bitsize="32" type="data_ptr"/>
    <reg name="lr" bitsize="32"/>
    <reg name="pc" bitsize="32" type="code_ptr"/>
    <reg name="xpsr" bitsize="32"/>
  </feature>
  <feature name="org.gnu.gdb.arm.m-system">
    <reg name="msp" bitsize="32" type="data_ptr"/>
    <reg name="psp" bitsize="32" type="data_ptr"/>
    <reg name="primask" bitsize="32"/>
    <reg name="basepri" bitsize="32"/>
    <reg name="faultmask" bitsize="32"/>
    <reg name="control" bitsize="32"/>
  </feature>
</target>
)";

// Fault kinds not listed, such as unmapped reads, writes and fetches or flash writes, fall to the
// default and stop with SIGSEGV. Unaligned, ExceptionReturn, Vector and Unsupported all stop with
// SIGBUS.
inline int signal_of(const Fault& f) {
  switch (f.kind) {
    case Fault::Kind::Undefined:
    case Fault::Kind::InvalidState: return kSigIll;
    case Fault::Kind::DivideByZero: return kSigFpe;
    case Fault::Kind::Unaligned: return kSigBus;
    case Fault::Kind::ExceptionReturn:
    case Fault::Kind::Vector:
    case Fault::Kind::Unsupported: return kSigBus;
    default: return kSigSegv;
  }
}

// Maps a register number of kTargetXml to its value; n is taken as 0 to 22, and every number above
// 21 returns control.
inline uint32_t register_value(const Registers& r, int n) {
  if (n < 16) return r.r[static_cast<size_t>(n)];
  switch (n) {
    case 16: return r.xpsr;
    case 17: return r.msp;
    case 18: return r.psp;
    case 19: return r.primask;
    case 20: return r.basepri;
    case 21: return r.faultmask;
    default: return r.control;
  }
}

}  // namespace pelkin::emu::gdb
