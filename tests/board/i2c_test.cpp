// I2C1 as a master transmitter on the board's bus: timing from CCR and PCLK1, the flag
// sequences, the NACK and busy paths, and recovery of a held SDA and of the BUSY lock-up.
#include <gtest/gtest.h>

#include <string>

#include "board_util.h"

namespace {

using namespace vbtest;
using Kind = vb::BusEvent::Kind;

std::string kinds(const std::vector<vb::BusEvent>& trace) {
  std::string s;
  for (const auto& e : trace) {
    s += vb::to_string(e.kind);
    if (e.kind == Kind::Address || e.kind == Kind::Data) s += e.ack ? "+" : "-";
    s += ' ';
  }
  return s;
}

TEST(I2c, MemoryWriteOf128BytesTakesAbout2Point9Ms) {
  PanelLink link;
  link.board.take_bus_trace();
  const vb::Ticks t0 = link.board.now();
  ASSERT_EQ(link.data(std::vector<uint8_t>(128, 0xA5)), I2cResult::Ok);
  ASSERT_TRUE(link.core.wait(I2C_SR2, [](uint32_t v) { return !(v & SR2_BUSY); }, vb::ms(1)));
  // START, 130 bytes of 9 SCL periods and STOP at 2.5 µs: 1172 periods = 2.93 ms.
  EXPECT_NEAR(vb::to_ms(link.board.now() - t0), 2.93, 0.03);

  const auto& trace = link.board.bus_trace();
  ASSERT_EQ(trace.size(), 132u) << kinds(trace);
  EXPECT_EQ(trace.front().kind, Kind::Start);
  EXPECT_EQ(trace.front().end - trace.front().begin, 180u);
  EXPECT_EQ(trace[1].kind, Kind::Address);
  EXPECT_EQ(trace[1].value, 0x78);
  EXPECT_TRUE(trace[1].ack);
  EXPECT_EQ(trace[2].value, 0x40);
  for (size_t i = 2; i < 131; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(trace[i].kind, Kind::Data);
    EXPECT_TRUE(trace[i].ack);
    EXPECT_EQ(trace[i].end - trace[i].begin, 9u * 180u);
    // DR is refilled while a byte shifts: the bytes follow each other without a gap.
    if (i > 2) {
      EXPECT_EQ(trace[i].begin, trace[i - 1].end);
    }
  }
  EXPECT_EQ(trace[3].value, 0xA5);
  EXPECT_EQ(trace.back().kind, Kind::Stop);
  EXPECT_EQ(link.board.unmodelled_accesses(), 0u);
  EXPECT_EQ(link.board.count(vb::DiagKind::RuleBroken), 0u);
}

// A watcher sees each event as the trace gets it, once the event has begun, in the trace's
// order; it goes on seeing them once a full trace drops them.
TEST(I2c, BusEventWatcherSeesEveryEventAsItHappens) {
  vb::BoardConfig cfg;
  cfg.trace_limit = 40;
  PanelLink link(cfg);
  link.board.take_bus_trace();
  std::vector<vb::BusEvent> seen;
  bool early = false;
  link.board.on_bus_event([&](const vb::BusEvent& e) {
    early = early || e.begin > link.board.now();
    seen.push_back(e);
  });
  ASSERT_EQ(link.data(std::vector<uint8_t>(128, 0xA5)), I2cResult::Ok);
  ASSERT_TRUE(link.core.wait(I2C_SR2, [](uint32_t v) { return !(v & SR2_BUSY); }, vb::ms(1)));

  const auto& trace = link.board.bus_trace();
  ASSERT_EQ(trace.size(), 40u);
  EXPECT_EQ(link.board.bus_trace_dropped(), 92u);
  ASSERT_EQ(seen.size(), 132u) << kinds(seen);
  EXPECT_EQ(kinds(std::vector<vb::BusEvent>(seen.begin(), seen.begin() + 40)), kinds(trace));
  EXPECT_EQ(seen[1].value, 0x78);
  EXPECT_EQ(seen.back().kind, Kind::Stop);
  EXPECT_FALSE(early) << "an event was reported before it began";
}

struct SpeedCase {
  const char* name;
  bool pll;          // 72 MHz core and PCLK1 36 MHz, else 8 MHz throughout
  uint32_t freq;     // CR2.FREQ
  uint32_t ccr;
  vb::Ticks period;  // SCL period
};

constexpr SpeedCase kSpeeds[] = {
    {"fast mode 2:1, CCR 30 at 36 MHz: 400 kHz", true, 36, 0x801E, 180},
    {"fast mode 16:9, CCR 4 at 36 MHz: 360 kHz", true, 36, 0xC004, 200},
    {"standard mode, CCR 180 at 36 MHz: 100 kHz", true, 36, 0x00B4, 720},
    {"standard mode, CCR 40 at 8 MHz: 100 kHz", false, 8, 0x0028, 720},
};

TEST(I2c, SclPeriodFollowsCcrAndPclk1) {
  for (const auto& tc : kSpeeds) {
    vb::Board board;
    Core c{board};
    if (tc.pll) {
      ASSERT_TRUE(start_72mhz(c));
    }
    i2c_init_400k(c);
    c.clear(I2C_CR1, CR1_PE);
    c.wr(I2C_CR2, tc.freq);
    c.wr(I2C_CCR, tc.ccr);
    c.set(I2C_CR1, CR1_PE);
    ASSERT_EQ(i2c_write(c, 0x78, {0x00, 0xAF}), I2cResult::Ok) << tc.name;
    board.advance(1000);  // STOP
    const auto& trace = board.bus_trace();
    ASSERT_EQ(trace.size(), 5u) << tc.name;
    EXPECT_EQ(trace[0].end - trace[0].begin, tc.period) << tc.name;      // SB one period after START
    EXPECT_EQ(trace[1].end - trace[1].begin, 9 * tc.period) << tc.name;  // address and its ACK
    EXPECT_EQ(board.count(vb::DiagKind::RuleBroken), 0u) << tc.name;
  }
}

TEST(I2c, TimingThatBreaksTheRulesIsReported) {
  vb::Board board;
  Core c{board};
  ASSERT_TRUE(start_72mhz(c));
  i2c_init_400k(c);
  c.clear(I2C_CR1, CR1_PE);
  c.wr(I2C_CR2, 8);       // FREQ does not match PCLK1
  c.wr(I2C_CCR, 0x8002);  // CCR below 4, and faster than 400 kHz
  c.set(I2C_CR1, CR1_PE);
  EXPECT_EQ(board.count(vb::DiagKind::RuleBroken), 0u);
  c.set(I2C_CR1, CR1_START);
  board.advance(10'000);
  EXPECT_EQ(board.count(vb::DiagKind::RuleBroken), 3u);  // CCR minimum, FREQ, SCL speed
  c.wr(I2C_CCR, 0x801E);  // changed while PE = 1
  c.wr(I2C_OAR1, 0x0000); // bit 14 must be written as 1
  ASSERT_EQ(board.count(vb::DiagKind::RuleBroken), 5u);
  EXPECT_EQ(board.diagnostics().back().reg, "OAR1");
}

struct FaultCase {
  const char* name;
  std::function<void(vb::Board&)> inject;
  I2cResult first, second;
  const char* first_trace;
};

TEST(I2c, NackPathsEndWithAfAndStop) {
  const FaultCase cases[] = {
      {"no panel: the address is not acknowledged", [](vb::Board& b) { b.set_panel_present(false); },
       I2cResult::Nack, I2cResult::Nack, "Start Address- Stop "},
      {"NACK at byte 4 of the next transaction", [](vb::Board& b) { b.nack_at_byte(4); },
       I2cResult::Nack, I2cResult::Ok, "Start Address+ Data+ Data+ Data+ Data- Stop "},
      {"NACK at byte 1 of every transaction", [](vb::Board& b) { b.nack_at_byte(1, true); },
       I2cResult::Nack, I2cResult::Nack, "Start Address+ Data- Stop "},
      {"no fault", [](vb::Board&) {}, I2cResult::Ok, I2cResult::Ok,
       "Start Address+ Data+ Data+ Data+ Data+ Data+ Data+ Stop "},
  };
  for (const auto& tc : cases) {
    PanelLink link;
    tc.inject(link.board);
    link.board.take_bus_trace();
    EXPECT_EQ(link.data({1, 2, 3, 4, 5}), tc.first) << tc.name;
    ASSERT_TRUE(link.core.wait(I2C_SR2, [](uint32_t v) { return !(v & SR2_BUSY); }, vb::ms(1))) << tc.name;
    EXPECT_EQ(kinds(link.board.take_bus_trace()), tc.first_trace) << tc.name;
    EXPECT_EQ(link.data({1, 2, 3, 4, 5}), tc.second) << tc.name;
  }
}

// START, then the address byte once SB is seen; leaves the transfer in the address phase.
void send_address(Core& c, uint8_t address8) {
  c.set(I2C_CR1, CR1_START);
  ASSERT_TRUE(c.wait(I2C_SR1, [](uint32_t v) { return (v & SR1_SB) != 0; }, vb::ms(1)));
  c.wr(I2C_DR, address8);
}

TEST(I2c, AfterANackOnlyStopEndsTheTransfer) {
  PanelLink link;
  link.board.set_panel_present(false);
  Core& c = link.core;
  send_address(c, 0x78);
  link.board.advance(10 * 180);
  EXPECT_EQ(link.board.read(I2C_SR1), SR1_AF);     // no ADDR, no TxE
  EXPECT_EQ(link.board.read(I2C_SR2), SR2_MSL | SR2_BUSY);
  c.wr(I2C_SR1, 0xFFFF & ~SR1_AF);                 // rc_w0
  EXPECT_EQ(link.board.read(I2C_SR1), 0u);
  c.set(I2C_CR1, CR1_STOP);
  link.board.advance(200);
  EXPECT_EQ(link.board.read(I2C_SR2), 0u);
  EXPECT_EQ(link.board.read(I2C_CR1) & CR1_STOP, 0u);  // cleared by hardware
}

TEST(I2c, FlagsClearOnlyByTheirSequences) {
  PanelLink link;
  vb::Board& b = link.board;
  Core& c = link.core;
  // SB needs a read of SR1 before the address goes into DR.
  c.set(I2C_CR1, CR1_START);
  b.advance(400);
  ASSERT_EQ(b.peek(I2C_SR1) & SR1_SB, SR1_SB);
  c.wr(I2C_DR, 0x78);
  b.advance(20 * 180);
  EXPECT_EQ(b.peek(I2C_SR1) & (SR1_SB | SR1_ADDR), SR1_SB);
  EXPECT_EQ(b.count(vb::DiagKind::RuleBroken), 1u);
  (void)c.rd(I2C_SR1);
  c.wr(I2C_DR, 0x78);
  b.advance(10 * 180);
  // ADDR needs SR1 then SR2; SR2 alone leaves it set.
  ASSERT_EQ(b.peek(I2C_SR1), SR1_ADDR);
  (void)c.rd(I2C_SR2);
  EXPECT_EQ(b.peek(I2C_SR1), SR1_ADDR);
  (void)c.rd(I2C_SR1);
  EXPECT_EQ(c.rd(I2C_SR2), SR2_MSL | SR2_BUSY | SR2_TRA);
  EXPECT_EQ(b.peek(I2C_SR1), SR1_TxE);  // EV8_1: shift register and DR empty
  c.wr(I2C_DR, 0x00);
  EXPECT_EQ(b.peek(I2C_SR1), SR1_TxE);  // straight into the shift register
  c.wr(I2C_DR, 0xAE);
  EXPECT_EQ(b.peek(I2C_SR1), 0u);       // DR full while the first byte shifts
  b.advance(20 * 180);
  EXPECT_EQ(b.peek(I2C_SR1), SR1_TxE | SR1_BTF);
  c.set(I2C_CR1, CR1_STOP);             // STOP clears TxE and BTF
  EXPECT_EQ(b.peek(I2C_SR1), 0u);
  b.advance(200);
  EXPECT_EQ(b.peek(I2C_SR2), 0u);
  EXPECT_FALSE(b.panel().display_on);  // the panel took the command
}

TEST(I2c, HeldSdaKeepsBusySetAndTheStartWaits) {
  PanelLink link;
  vb::Board& b = link.board;
  b.hold_sda_low();
  EXPECT_FALSE(b.sda());
  EXPECT_EQ(link.core.rd(I2C_SR2) & SR2_BUSY, SR2_BUSY);
  EXPECT_EQ(link.data({0}), I2cResult::BusBusy);
  // A START asked for on a busy bus goes out once the bus is free, not before.
  link.core.set(I2C_CR1, CR1_START);
  EXPECT_FALSE(link.core.wait(I2C_SR1, [](uint32_t v) { return (v & SR1_SB) != 0; }, vb::ms(25)));
  b.clear_faults();
  const vb::Ticks freed = b.now();
  EXPECT_TRUE(link.core.wait(I2C_SR1, [](uint32_t v) { return (v & SR1_SB) != 0; }, vb::ms(1)));
  EXPECT_LE(b.now() - freed, 180u + 16u);
}

// Drives PB6 (SCL) or PB7 (SDA), set up as general-purpose open-drain outputs.
void line(Core& c, int pin, bool high) { c.wr(GPIOB + (high ? BSRR : BRR), 1u << pin); }

TEST(I2c, NineClockPulsesFreeAStuckSlave) {
  PanelLink link;
  vb::Board& b = link.board;
  Core& c = link.core;
  b.hold_sda_low(9);
  c.clear(I2C_CR1, CR1_PE);
  c.wr(GPIOB + BSRR, 0x00C0);
  c.pin_mode(GPIOB, 6, 0x7);
  c.pin_mode(GPIOB, 7, 0x7);
  int pulses = 0;
  for (; pulses < 16 && !((c.rd(GPIOB + IDR) >> 7) & 1u); ++pulses) {
    line(c, 6, false);
    line(c, 6, true);
    if (pulses < 8) {
      EXPECT_TRUE(b.sda_held()) << pulses;
    }
  }
  EXPECT_EQ(pulses, 9);
  EXPECT_FALSE(b.sda_held());
  // A STOP by hand, then the bus back to I2C1.
  line(c, 7, false);
  line(c, 7, true);
  c.pin_mode(GPIOB, 6, 0xF);
  c.pin_mode(GPIOB, 7, 0xF);
  c.set(I2C_CR1, CR1_PE);
  EXPECT_EQ(link.commands({0xAF}), I2cResult::Ok);
  const std::string trace = kinds(b.bus_trace());
  EXPECT_NE(trace.find("Start Stop Start Address+"), std::string::npos) << trace;
}

TEST(I2c, BusyLockUpNeedsLineEdgesAndAReset) {
  PanelLink link;
  vb::Board& b = link.board;
  Core& c = link.core;
  b.lock_busy_flag();
  EXPECT_TRUE(b.scl() && b.sda());
  EXPECT_EQ(c.rd(I2C_SR2) & SR2_BUSY, SR2_BUSY);
  // A software reset alone does not help: BUSY drops during the reset and comes back.
  c.wr(I2C_CR1, CR1_SWRST);
  EXPECT_EQ(c.rd(I2C_SR2) & SR2_BUSY, 0u);
  c.wr(I2C_CR1, 0);
  EXPECT_EQ(c.rd(I2C_SR2) & SR2_BUSY, SR2_BUSY);
  // Edges on both lines as GPIOs, back to alternate function, then the reset.
  c.wr(GPIOB + BSRR, 0x00C0);
  c.pin_mode(GPIOB, 6, 0x7);
  c.pin_mode(GPIOB, 7, 0x7);
  line(c, 7, false);
  line(c, 6, false);
  line(c, 6, true);
  line(c, 7, true);
  c.pin_mode(GPIOB, 6, 0xF);
  c.pin_mode(GPIOB, 7, 0xF);
  EXPECT_TRUE(b.busy_locked());
  c.wr(RCC_APB1RSTR, 1u << 21);  // the same reset from RCC
  c.wr(RCC_APB1RSTR, 0);
  EXPECT_FALSE(b.busy_locked());
  EXPECT_EQ(c.rd(I2C_SR2) & SR2_BUSY, 0u);
  EXPECT_EQ(c.rd(I2C_CCR), 0u);  // the reset cleared the configuration
  i2c_init_400k(c);
  EXPECT_EQ(link.commands({0xAF}), I2cResult::Ok);
}

TEST(I2c, PinsNotInAlternateFunctionReachNothing) {
  PanelLink link;
  link.core.pin_mode(GPIOB, 6, 0x4);
  link.board.take_bus_trace();
  EXPECT_EQ(link.commands({0xAE}), I2cResult::Nack);
  EXPECT_TRUE(link.board.bus_trace().empty());
  EXPECT_GE(link.board.count(vb::DiagKind::RuleBroken), 1u);
  EXPECT_TRUE(link.board.panel().display_on);
}

TEST(I2c, ClearingPeInTheMiddleReleasesTheBus) {
  PanelLink link;
  Core& c = link.core;
  send_address(c, 0x78);
  link.board.advance(4 * 180);
  c.clear(I2C_CR1, CR1_PE);
  EXPECT_EQ(link.board.bus_trace().back().kind, Kind::Release);
  EXPECT_EQ(c.rd(I2C_SR2), 0u);
  c.set(I2C_CR1, CR1_PE);
  EXPECT_EQ(link.commands({0xAE}), I2cResult::Ok);
  EXPECT_FALSE(link.board.panel().display_on);
}

TEST(I2c, ClearingPeRightAfterStopStillSendsTheStop) {
  PanelLink link;
  link.board.set_panel_present(false);
  ASSERT_EQ(link.commands({0xAE}), I2cResult::Nack);  // returns with its STOP under way
  link.core.clear(I2C_CR1, CR1_PE);
  link.board.advance(1000);
  EXPECT_EQ(kinds(link.board.bus_trace()), "Start Address- Stop ");
  EXPECT_EQ(link.board.read(I2C_SR2), 0u);
  EXPECT_EQ(link.board.read(I2C_SR1), 0u);
}

}  // namespace
