// I2C1 transfers: the START, address, data and STOP steps in time, the lines and the timing
// from CCR, and the analog-filter lock-up.
#include <string>

#include "board_core.h"
#include "i2c.h"
#include "i2c_bits.h"

namespace vb {

using namespace i2c_bits;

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
