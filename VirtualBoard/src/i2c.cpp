#include "i2c.h"
#include "vb/memory_map.h"

#include <string>

#include "board_core.h"
#include "i2c_bits.h"

namespace vb {

namespace {

using reg::Access;
using reg::Field;
constexpr Access RW = Access::RW, RO = Access::RO, RC = Access::RC_W0, TG = Access::Tagged,
                 RS = Access::Reserved, IG = Access::Ignored;

// RM0008, I2C registers: 16-bit registers in 32-bit slots (the upper half does not exist).
constexpr Field kCR1[] = {
    {16, 16, "-", IG},    {15, 1, "SWRST", RW},   {14, 1, "-", RS},       {13, 1, "ALERT", TG},
    {12, 1, "PEC", TG},   {11, 1, "POS", TG},     {10, 1, "ACK", RW},     {9, 1, "STOP", RW},
    {8, 1, "START", RW},  {7, 1, "NOSTRETCH", TG}, {6, 1, "ENGC", TG},    {5, 1, "ENPEC", TG},
    {4, 1, "ENARP", TG},  {3, 1, "SMBTYPE", TG},  {2, 1, "-", RS},        {1, 1, "SMBUS", TG},
    {0, 1, "PE", RW}};
constexpr Field kCR2[] = {{16, 16, "-", IG},     {13, 3, "-", RS},       {12, 1, "LAST", TG},
                          {11, 1, "DMAEN", TG},  {10, 1, "ITBUFEN", TG}, {9, 1, "ITEVTEN", TG},
                          {8, 1, "ITERREN", TG}, {6, 2, "-", RS},        {0, 6, "FREQ", RW}};
constexpr Field kOAR1[] = {{16, 16, "-", IG},      {15, 1, "ADDMODE", RW}, {14, 1, "BIT14", RW},
                           {10, 4, "-", RS},       {8, 2, "ADD[9:8]", RW}, {1, 7, "ADD[7:1]", RW},
                           {0, 1, "ADD0", RW}};
constexpr Field kOAR2[] = {{16, 16, "-", IG}, {8, 8, "-", RS}, {1, 7, "ADD2", RW}, {0, 1, "ENDUAL", TG}};
constexpr Field kDR[] = {{16, 16, "-", IG}, {8, 8, "-", RS}, {0, 8, "DR", RW}};
// SR1 bits 13 and 5 are read-only zero; writing them as 1 while clearing a flag is harmless.
constexpr Field kSR1[] = {
    {16, 16, "-", IG},     {15, 1, "SMBALERT", RC}, {14, 1, "TIMEOUT", RC}, {13, 1, "-", IG},
    {12, 1, "PECERR", RC}, {11, 1, "OVR", RC},      {10, 1, "AF", RC},      {9, 1, "ARLO", RC},
    {8, 1, "BERR", RC},    {7, 1, "TxE", RO},       {6, 1, "RxNE", RO},     {5, 1, "-", IG},
    {4, 1, "STOPF", RO},   {3, 1, "ADD10", RO},     {2, 1, "BTF", RO},      {1, 1, "ADDR", RO},
    {0, 1, "SB", RO}};
constexpr Field kSR2[] = {{16, 16, "-", IG},       {8, 8, "PEC", RO},     {7, 1, "DUALF", RO},
                          {6, 1, "SMBHOST", RO},   {5, 1, "SMBDEFAULT", RO}, {4, 1, "GENCALL", RO},
                          {3, 1, "-", IG},         {2, 1, "TRA", RO},     {1, 1, "BUSY", RO},
                          {0, 1, "MSL", RO}};
constexpr Field kCCR[] = {{16, 16, "-", IG}, {15, 1, "F/S", RW}, {14, 1, "DUTY", RW},
                          {12, 2, "-", RS},  {0, 12, "CCR", RW}};
constexpr Field kTRISE[] = {{16, 16, "-", IG}, {6, 10, "-", RS}, {0, 6, "TRISE", RW}};
static_assert(reg::tiles_exactly(kCR1, 32) && reg::tiles_exactly(kCR2, 32) &&
              reg::tiles_exactly(kOAR1, 32) && reg::tiles_exactly(kOAR2, 32) &&
              reg::tiles_exactly(kDR, 32) && reg::tiles_exactly(kSR1, 32) &&
              reg::tiles_exactly(kSR2, 32) && reg::tiles_exactly(kCCR, 32) &&
              reg::tiles_exactly(kTRISE, 32));

constexpr reg::RegDef kRegs[] = {
    reg::make_reg(0x00, "CR1", 0, kCR1),  reg::make_reg(0x04, "CR2", 0, kCR2),
    reg::make_reg(0x08, "OAR1", 0, kOAR1), reg::make_reg(0x0C, "OAR2", 0, kOAR2),
    reg::make_reg(0x10, "DR", 0, kDR),     reg::make_reg(0x14, "SR1", 0, kSR1),
    reg::make_reg(0x18, "SR2", 0, kSR2),   reg::make_reg(0x1C, "CCR", 0, kCCR),
    reg::make_reg(0x20, "TRISE", 0x0002, kTRISE),
};

}  // namespace

using namespace i2c_bits;

I2c1::I2c1(BoardCore& board) : RegisterBlock(board, "I2C1", map::kI2c1, map::kBlockSize, kRegs) {}

bool I2c1::clocked() const { return board_.rcc.apb1_enabled(Rcc::APB1_I2C1EN); }

void I2c1::set_sr1(uint32_t bits, bool on) { reg(SR1) = on ? (reg(SR1) | bits) : (reg(SR1) & ~bits); }

// --- Register side effects -----------------------------------------------------------------------

uint32_t I2c1::filter_write(size_t index, uint32_t old_value, uint32_t written) {
  const bool in_reset = reg(CR1) & SWRST;
  if (index == CR1) {
    // START, STOP and ACK cannot be set while the peripheral is off.
    if (!(written & PE)) written &= ~(START | STOP | ACK);
    if (in_reset && (written & SWRST)) return written & SWRST;
    if ((old_value & (START | STOP)) && (written & PE) && !in_reset) {
      report(DiagKind::RuleBroken, index, written,
             "CR1 written while START or STOP is still pending (risks a second condition)");
    }
    return written;
  }
  if (in_reset) {
    report(DiagKind::RuleBroken, index, written, "written while SWRST holds the peripheral in reset; ignored");
    return old_value;
  }
  if ((index == CR2 || index == CCR || index == TRISE) && (reg(CR1) & PE) &&
      ((old_value ^ written) & 0xFFFFu)) {
    report(DiagKind::RuleBroken, index, written, "timing register changed while PE = 1");
  }
  return written;
}

void I2c1::on_write(size_t index, uint32_t old_value, uint32_t written) {
  switch (index) {
    case CR1: on_cr1(old_value); break;
    case CR2: {
      const uint32_t freq = reg(CR2) & 0x3Fu;
      if (freq < 2 || freq > 36) {
        report(DiagKind::RuleBroken, index, written, "FREQ outside 2..36 MHz");
      }
      break;
    }
    case OAR1:
      if (!(written & (1u << 14))) {
        report(DiagKind::RuleBroken, index, written, "bit 14 must always be written as 1");
      }
      break;
    case DR:
      if (!(reg(CR1) & SWRST)) on_dr_write(static_cast<uint8_t>(written));
      break;
    default: break;
  }
}

uint32_t I2c1::on_read(size_t index, uint32_t value, bool side_effects) {
  if (index == SR1) {
    // The first half of the SB, ADDR and BTF clearing sequences: a read that saw the flag.
    if (side_effects && (value & (SB | ADDR | BTF)) != sr1_seen_) {
      sr1_seen_ = value & (SB | ADDR | BTF);
      ++board_.changes;
    }
    return value;
  }
  if (index == SR2) {
    const uint32_t v = (msl_ ? MSL : 0u) | (busy() ? BUSY : 0u) | (tra_ ? TRA : 0u);
    if (side_effects) {
      // ADDR clears on a read of SR1 followed by a read of SR2.
      if (sr1(ADDR) && (sr1_seen_ & ADDR)) on_addr_cleared();
      if (sr1_seen_ != 0) ++board_.changes;
      sr1_seen_ = 0;
    }
    return v;
  }
  return value;
}

void I2c1::on_cr1(uint32_t old_value) {
  const uint32_t v = reg(CR1);
  const uint32_t rose = v & ~old_value, fell = old_value & ~v;
  const Ticks t = board_.time();
  if (rose & SWRST) {
    // Software reset: every register back to its reset value, the transfer dropped.
    reset();
    reg(CR1) = SWRST;
    return;
  }
  if (fell & SWRST) {
    try_waiting_start(t);
    return;
  }
  if (fell & PE) {
    // PE = 0 takes effect when the communication ends: a STOP under way still goes out.
    if (msl_ && (step_ == Step::Stop || stop_req_)) {
      disable_after_stop_ = true;
      return;
    }
    abort_transfer(t);
    disable();
    return;
  }
  if (!(v & PE)) return;
  if (rose & START) request_start();
  if (rose & STOP) request_stop();
}

void I2c1::disable() {
  reg(SR1) = 0;
  msl_ = tra_ = false;
  waiting_start_ = false;
  dr_full_ = false;
  disable_after_stop_ = false;
}

void I2c1::on_dr_write(uint8_t byte) {
  if (sr1(SB)) {
    // SB clears on a read of SR1 followed by the write of the address into DR.
    if (!(sr1_seen_ & SB)) {
      report(DiagKind::RuleBroken, DR, byte,
             "DR written while SB is set without a read of SR1 first: SB stays set, no address sent");
      return;
    }
    sr1_seen_ = 0;
    set_sr1(SB, false);
    begin_byte(Step::Address, byte, board_.time());
    return;
  }
  if (!msl_ || !tra_ || sr1(AF) || step_ == Step::Address || sr1(ADDR) || step_ == Step::Start ||
      step_ == Step::Stop) {
    // Not (yet) shifting data: the byte waits in DR.
    dr_full_ = msl_;
    if (msl_) set_sr1(TxE, false);
    return;
  }
  if (step_ == Step::Data) {
    if (dr_full_) {
      report(DiagKind::RuleBroken, DR, byte, "DR written while TxE = 0: the waiting byte is lost");
    }
    dr_full_ = true;
    set_sr1(TxE, false);
    return;
  }
  // Shift register idle (EV8_1 or BTF): the byte goes straight out and DR is empty again.
  set_sr1(BTF, false);
  begin_byte(Step::Data, byte, board_.time());
  set_sr1(TxE, true);
}

void I2c1::on_addr_cleared() {
  sr1_seen_ = 0;
  set_sr1(ADDR, false);
  if (!tra_) return;
  if (dr_full_) {
    dr_full_ = false;
    begin_byte(Step::Data, static_cast<uint8_t>(reg(DR)), board_.time());
  }
  set_sr1(TxE, true);
}

void I2c1::on_reset() {
  abort_transfer(board_.time());
  msl_ = tra_ = false;
  dr_full_ = start_req_ = stop_req_ = waiting_start_ = disable_after_stop_ = false;
  sr1_seen_ = 0;
  timing_key_ = 0;
  // The lock-up survives a reset unless the filter has seen the lines move since it set in.
  if (lockup_ && filter_seen_ == kSawAll) lockup_ = false;
}

}  // namespace vb
