#include "i2c.h"

#include <string>

#include "board_core.h"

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

constexpr uint32_t PE = 1u << 0, START = 1u << 8, STOP = 1u << 9, ACK = 1u << 10, SWRST = 1u << 15;
constexpr uint32_t SB = 1u << 0, ADDR = 1u << 1, BTF = 1u << 2, TxE = 1u << 7, AF = 1u << 10;
constexpr uint32_t MSL = 1u << 0, BUSY = 1u << 1, TRA = 1u << 2;
constexpr unsigned kBitsPerByte = 9;  // eight data bits and the acknowledge

// Filter lock-up recovery: what the filter must see on the lines while the pins are GPIOs.
constexpr uint8_t kSawSclLow = 1, kSawSclHigh = 2, kSawSdaLow = 4, kSawSdaHigh = 8, kSawAll = 15;

}  // namespace

I2c1::I2c1(BoardCore& board) : RegisterBlock(board, "I2C1", 0x4000'5400, 0x400, kRegs) {}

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
    if (side_effects) sr1_seen_ = value & (SB | ADDR | BTF);
    return value;
  }
  if (index == SR2) {
    const uint32_t v = (msl_ ? MSL : 0u) | (busy() ? BUSY : 0u) | (tra_ ? TRA : 0u);
    if (side_effects) {
      // ADDR clears on a read of SR1 followed by a read of SR2.
      if (sr1(ADDR) && (sr1_seen_ & ADDR)) on_addr_cleared();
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

// --- Transfers -------------------------------------------------------------------------------------

void I2c1::request_start() {
  const Ticks t = board_.time();
  if (msl_) {
    if (step_ == Step::None) begin_start(t, true);
    else if (step_ != Step::Start) start_req_ = true;
    return;
  }
  waiting_start_ = true;
  try_waiting_start(t);
}

void I2c1::try_waiting_start(Ticks t) {
  if (!waiting_start_ || msl_ || step_ != Step::None) return;
  if (!(reg(CR1) & PE) || (reg(CR1) & SWRST) || !lines_high() || lockup_) return;
  waiting_start_ = false;
  begin_start(t, false);
}

void I2c1::request_stop() {
  if (!msl_) {
    reg(CR1) &= ~STOP;  // no transfer to end
    return;
  }
  if (step_ == Step::None) begin_stop(board_.time());
  else if (step_ != Step::Stop) stop_req_ = true;
}

void I2c1::begin_start(Ticks t, bool repeated) {
  if (!repeated) connected_ = pins_reach_bus();
  period_ = scl_period();
  msl_ = true;
  tra_ = false;
  set_sr1(TxE | BTF, false);
  step_ = Step::Start;
  step_begin_ = t;
  step_end_ = t + period_;
  if (connected_) {
    board_.trace({t, step_end_, repeated ? BusEvent::Kind::RepeatedStart : BusEvent::Kind::Start, 0, false});
    board_.bus.start();
  }
  board_.reschedule();
}

void I2c1::begin_byte(Step kind, uint8_t byte, Ticks t) {
  step_ = kind;
  shift_ = byte;
  step_begin_ = t;
  step_end_ = t + kBitsPerByte * period_;
  board_.reschedule();
}

void I2c1::begin_stop(Ticks t) {
  stop_req_ = false;
  set_sr1(TxE | BTF, false);
  step_ = Step::Stop;
  step_begin_ = t;
  step_end_ = t + period_;
  board_.reschedule();
}

void I2c1::on_event(Ticks t) {
  switch (step_) {
    case Step::Start: finish_start(t); break;
    case Step::Address: finish_address(t); break;
    case Step::Data: finish_data(t); break;
    case Step::Stop: finish_stop(t); break;
    case Step::None: break;
  }
  board_.reschedule();
}

void I2c1::finish_start(Ticks t) {
  step_ = Step::None;
  reg(CR1) &= ~START;
  set_sr1(SB, true);
  if (stop_req_) begin_stop(t);
}

void I2c1::finish_address(Ticks t) {
  step_ = Step::None;
  const bool read = shift_ & 1u;
  bool ack = false;
  if (read) {
    report(DiagKind::Unsupported, DR, shift_, "master receiver is not modelled; address not acknowledged");
  } else if (connected_) {
    ack = board_.bus.address(shift_);
  }
  if (connected_) board_.trace({step_begin_, t, BusEvent::Kind::Address, shift_, ack});
  if (ack) {
    set_sr1(ADDR, true);
    tra_ = true;
  } else {
    set_sr1(AF, true);
  }
  after_byte(t);
}

void I2c1::finish_data(Ticks t) {
  step_ = Step::None;
  const bool ack = connected_ && board_.bus.write(shift_);
  if (connected_) board_.trace({step_begin_, t, BusEvent::Kind::Data, shift_, ack});
  if (!ack) {
    // NACK: AF, and neither TxE nor BTF; the master waits for STOP or a repeated START.
    set_sr1(AF, true);
    set_sr1(TxE | BTF, false);
  } else if (!stop_req_ && !start_req_) {
    if (dr_full_) {
      dr_full_ = false;
      begin_byte(Step::Data, static_cast<uint8_t>(reg(DR)), t);
      set_sr1(TxE, true);
    } else {
      set_sr1(BTF | TxE, true);  // SCL held low until DR is written
    }
    return;
  }
  after_byte(t);
}

void I2c1::after_byte(Ticks t) {
  if (stop_req_) {
    begin_stop(t);
  } else if (start_req_) {
    start_req_ = false;
    begin_start(t, true);
  }
}

void I2c1::finish_stop(Ticks t) {
  if (connected_) {
    board_.trace({step_begin_, t, BusEvent::Kind::Stop, 0, false});
    board_.bus.stop();
  }
  step_ = Step::None;
  msl_ = tra_ = false;
  dr_full_ = false;
  connected_ = false;
  reg(CR1) &= ~STOP;
  if (disable_after_stop_) {
    disable();
    return;
  }
  if (start_req_) {
    start_req_ = false;
    waiting_start_ = true;
  }
  try_waiting_start(t);
}

void I2c1::abort_transfer(Ticks t) {
  if ((msl_ || step_ != Step::None) && connected_) {
    board_.trace({t, t, BusEvent::Kind::Release, 0, false});
    board_.bus.stop();
  }
  step_ = Step::None;
  start_req_ = stop_req_ = false;
  connected_ = false;
  board_.reschedule();
}

// --- Lines and timing ------------------------------------------------------------------------------

bool I2c1::lines_high() const {
  const auto& portb = *board_.gpio[1];
  const bool remap = board_.afio.i2c1_remapped();
  return portb.level(remap ? 8 : 6) && portb.level(remap ? 9 : 7);
}

bool I2c1::busy() const {
  if (reg(CR1) & SWRST) return false;
  return msl_ || lockup_ || !lines_high();
}

bool I2c1::pins_reach_bus() {
  if (board_.afio.i2c1_remapped()) {
    report(DiagKind::RuleBroken, CR1, reg(CR1),
           "START with I2C1 remapped to PB8/PB9, where nothing is wired: the address will not be acknowledged");
    return false;
  }
  const auto& portb = *board_.gpio[1];
  for (int pin : {6, 7}) {
    const uint32_t cfg = portb.config(pin);
    if ((cfg & 3u) == 0 || (cfg >> 2) < 2) {
      report(DiagKind::RuleBroken, CR1, reg(CR1),
             "START with PB6/PB7 not in alternate-function mode: nothing reaches the bus");
      return false;
    }
    if ((cfg >> 2) == 2) {
      report(DiagKind::RuleBroken, CR1, reg(CR1), "I2C pins in alternate-function push-pull mode (must be open drain)");
    }
  }
  return true;
}

Ticks I2c1::scl_period() {
  const uint32_t ccr = reg(CCR);
  const bool fast = ccr & (1u << 15), duty = ccr & (1u << 14);
  uint32_t n = ccr & 0xFFFu;
  const uint32_t pclk1 = board_.rcc.pclk1();
  const uint64_t key = (uint64_t{pclk1} << 32) | (uint64_t{reg(CR2) & 0x3Fu} << 16) | (ccr & 0xFFFFu);
  const bool check = key != timing_key_;
  timing_key_ = key;
  const uint32_t minimum = (fast && duty) ? 1u : 4u;
  if (n < minimum) {
    if (check) report(DiagKind::RuleBroken, CCR, ccr, "CCR below its minimum; timed as the minimum");
    n = minimum;
  }
  const uint64_t cycles = !fast ? 2ull * n : (duty ? 25ull * n : 3ull * n);
  if (check) {
    const uint32_t freq = reg(CR2) & 0x3Fu;
    if (freq != pclk1 / 1'000'000) {
      report(DiagKind::RuleBroken, CR2, reg(CR2),
             "FREQ = " + std::to_string(freq) + " MHz but PCLK1 runs at " +
                 std::to_string(pclk1 / 1'000'000) + " MHz");
    }
    const uint64_t scl_hz = pclk1 / cycles;
    if (scl_hz > (fast ? 400'000u : 100'000u)) {
      report(DiagKind::RuleBroken, CCR, ccr,
             "SCL at " + std::to_string(scl_hz) + " Hz is faster than the mode allows");
    }
  }
  const Ticks ticks = (cycles * kTicksPerSecond + pclk1 / 2) / pclk1;
  return ticks == 0 ? 1 : ticks;
}

void I2c1::lock_busy() {
  lockup_ = true;
  filter_seen_ = 0;
}

void I2c1::lines_changed() {
  if (lockup_) {
    // The filter only moves on levels seen while the pins are driven as GPIOs.
    const auto& portb = *board_.gpio[1];
    const bool gpio_mode = ((portb.config(6) & 3u) != 0) && ((portb.config(6) >> 2) < 2) &&
                           ((portb.config(7) & 3u) != 0) && ((portb.config(7) >> 2) < 2);
    if (gpio_mode) {
      filter_seen_ |= portb.level(6) ? (filter_seen_ & kSawSclLow ? kSawSclHigh : 0) : kSawSclLow;
      filter_seen_ |= portb.level(7) ? (filter_seen_ & kSawSdaLow ? kSawSdaHigh : 0) : kSawSdaLow;
    }
  }
  try_waiting_start(board_.time());
}

}  // namespace vb
