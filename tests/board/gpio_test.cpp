// GPIO ports: what IDR reads for each pin configuration, the set/reset registers, the lock, and
// the buttons with their timeline and contact bounce.
#include <gtest/gtest.h>

#include <string>

#include "board_util.h"

namespace {

using namespace vbtest;

struct PinCase {
  const char* name;
  uint32_t nibble;     // CNF[1:0] MODE[1:0]
  bool odr;
  vb::PinDrive outside;
  bool level;          // what IDR reads
};

constexpr PinCase kPins[] = {
    {"analog input reads 0 whatever drives it", 0x0, true, vb::PinDrive::High, false},
    {"floating input, nothing attached", 0x4, false, vb::PinDrive::None, false},
    {"floating input driven high", 0x4, false, vb::PinDrive::High, true},
    {"pull-up input (ODR 1), released", 0x8, true, vb::PinDrive::None, true},
    {"pull-up input, pulled to ground", 0x8, true, vb::PinDrive::Low, false},
    {"pull-down input (ODR 0), released", 0x8, false, vb::PinDrive::None, false},
    {"pull-down input, driven high", 0x8, false, vb::PinDrive::High, true},
    {"push-pull output 50 MHz, ODR 1", 0x3, true, vb::PinDrive::None, true},
    {"push-pull output 2 MHz, ODR 0", 0x2, false, vb::PinDrive::None, false},
    {"push-pull output 10 MHz, ODR 1", 0x1, true, vb::PinDrive::None, true},
    {"open-drain output, ODR 0 pulls low", 0x7, false, vb::PinDrive::High, false},
    {"open-drain output, ODR 1 lets go (floating)", 0x7, true, vb::PinDrive::None, false},
    {"open-drain output, ODR 1, held low outside", 0x7, true, vb::PinDrive::Low, false},
    {"open-drain output, ODR 1, pulled up outside", 0x7, true, vb::PinDrive::High, true},
};

TEST(Gpio, IdrReadsEachConfiguration) {
  for (const auto& tc : kPins) {
    vb::Board board;
    Core c{board};
    c.wr(RCC_APB2ENR, 1u << 2);  // IOPAEN
    c.pin_mode(GPIOA, 3, tc.nibble);
    c.wr(GPIOA + ODR, tc.odr ? (1u << 3) : 0u);
    board.drive_pin({'A', 3}, tc.outside);
    EXPECT_EQ((c.rd(GPIOA + IDR) >> 3) & 1u, tc.level ? 1u : 0u) << tc.name;
    EXPECT_EQ(board.pin_level({'A', 3}), tc.level) << tc.name;
  }
}

TEST(Gpio, ConfigurationNibblesLandOnTheirPins) {
  vb::Board board;
  Core c{board};
  c.wr(RCC_APB2ENR, 1u << 3);
  c.wr(GPIOB + ODR, 0xFFFF);
  // Pins 0 and 1 (CRL) and 10 and 11 (CRH) as pull-up inputs, everything else analog.
  c.wr(GPIOB + CRL, 0x0000'0088);
  c.wr(GPIOB + CRH, 0x0000'8800);
  EXPECT_EQ(c.rd(GPIOB + IDR) & 0x0C03u, 0x0C03u);
  EXPECT_EQ(c.rd(GPIOB + IDR) & 0xF3FCu, 0x00u);  // analog pins read 0 (PB6/PB7 too)
}

TEST(Gpio, BsrrSetWinsAndBrrClears) {
  vb::Board board;
  Core c{board};
  c.wr(RCC_APB2ENR, 1u << 2);
  c.wr(GPIOA + ODR, 0x00F0);
  c.wr(GPIOA + BSRR, 0x0011'0001);  // set 0, reset 0 and 4: set wins on pin 0
  EXPECT_EQ(c.rd(GPIOA + ODR), 0x00E1u);
  c.wr(GPIOA + BRR, 0x00C1);
  EXPECT_EQ(c.rd(GPIOA + ODR), 0x0020u);
}

TEST(Gpio, LockSequenceFreezesTheConfiguration) {
  vb::Board board;
  Core c{board};
  c.wr(RCC_APB2ENR, 1u << 2);
  const uint32_t key = 1u << 16, mask = 0x0003;
  c.wr(GPIOA + LCKR, key | mask);
  c.wr(GPIOA + LCKR, mask);
  c.wr(GPIOA + LCKR, key | mask);
  EXPECT_EQ(c.rd(GPIOA + LCKR) & key, 0u);   // first read after the sequence: 0
  EXPECT_EQ(c.rd(GPIOA + LCKR) & key, key);  // then 1: locked
  c.wr(GPIOA + CRL, 0x3333'3333);
  EXPECT_EQ(c.rd(GPIOA + CRL), 0x3333'3344u);  // pins 0 and 1 kept their reset configuration
  EXPECT_EQ(board.count(vb::DiagKind::RuleBroken), 1u);
  c.wr(GPIOA + ODR, 0x3);                      // the lock does not touch ODR
  EXPECT_EQ(c.rd(GPIOA + ODR), 0x3u);
}

TEST(Gpio, BrokenLockSequenceLocksNothing) {
  vb::Board board;
  Core c{board};
  c.wr(RCC_APB2ENR, 1u << 2);
  c.wr(GPIOA + LCKR, (1u << 16) | 0x1);
  c.wr(GPIOA + LCKR, 0x3);  // mask changed in the middle
  c.wr(GPIOA + LCKR, (1u << 16) | 0x1);
  c.wr(GPIOA + CRL, 0x3333'3333);
  EXPECT_EQ(c.rd(GPIOA + CRL), 0x3333'3333u);
}

// The button inputs as the board sets them up: pull-up inputs (ODR 1).
void buttons_as_inputs(Core& c) {
  c.wr(RCC_APB2ENR, (1u << 2) | (1u << 3));
  c.wr(GPIOA + CRL, 0x8844'4444);
  c.wr(GPIOA + ODR, 0x00C0);
  c.wr(GPIOB + CRL, 0x4444'4488);
  c.wr(GPIOB + CRH, 0x4444'8844);
  c.wr(GPIOB + ODR, 0x0C03);
}

// Reads the button's IDR bit without spending time.
bool idr_bit(Core& c, vb::Button b) {
  const vb::PinId pin = vb::button_pin(b);
  return (c.board.read((pin.port == 'A' ? GPIOA : GPIOB) + IDR) >> pin.pin) & 1u;
}

TEST(Buttons, ActiveLowThroughThePullUps) {
  vb::Board board;
  Core c{board};
  buttons_as_inputs(c);
  for (vb::Button b : vb::kAllButtons) {
    SCOPED_TRACE(vb::to_string(b));
    EXPECT_TRUE(idr_bit(c, b));
    board.press(b);
    EXPECT_FALSE(idr_bit(c, b));
    for (vb::Button other : vb::kAllButtons) {
      if (other != b) {
        EXPECT_TRUE(idr_bit(c, other)) << vb::to_string(other);
      }
    }
    board.release(b);
    EXPECT_TRUE(idr_bit(c, b));
  }
}

TEST(Buttons, TimelineChangesLevelsAsTimePasses) {
  vb::Board board;
  Core c{board};
  buttons_as_inputs(c);
  const vb::Ticks t0 = board.now();
  board.schedule_button(vb::Button::Play, t0 + vb::us(100), true);
  board.schedule_button(vb::Button::Play, t0 + vb::us(103), false);
  board.advance_to(t0 + vb::us(99));
  EXPECT_TRUE(idr_bit(c, vb::Button::Play));
  board.advance_to(t0 + vb::us(101));
  EXPECT_FALSE(idr_bit(c, vb::Button::Play));  // pressed between two reads of one pass
  EXPECT_TRUE(board.button_pressed(vb::Button::Play));
  board.advance_to(t0 + vb::us(103));
  EXPECT_TRUE(idr_bit(c, vb::Button::Play));
}

// Level changes of one button's pin during `window` after a press, sampled every microsecond.
std::vector<vb::Ticks> chatter(uint64_t seed) {
  vb::BoardConfig cfg;
  cfg.bounce_ms = 5;
  cfg.seed = seed;
  vb::Board board(cfg);
  Core c{board};
  buttons_as_inputs(c);
  const vb::Ticks t0 = board.now();
  board.press(vb::Button::Speed);
  std::vector<vb::Ticks> changes;
  bool level = board.pin_level(vb::button_pin(vb::Button::Speed));
  while (board.now() < t0 + vb::ms(8)) {
    board.advance_to(board.now() + vb::us(1));
    const bool now_level = board.pin_level(vb::button_pin(vb::Button::Speed));
    if (now_level != level) changes.push_back(board.now() - t0);
    level = now_level;
  }
  EXPECT_FALSE(level);  // settled pressed
  return changes;
}

TEST(Buttons, BounceChattersInsideItsWindowThenSettles) {
  const auto a = chatter(7);
  ASSERT_GE(a.size(), 4u);
  EXPECT_EQ(a.size() % 2, 0u);
  EXPECT_LE(a.back(), vb::ms(5) + vb::us(1));
  EXPECT_EQ(chatter(7), a);  // the same seed bounces the same way
  EXPECT_NE(chatter(8), a);
}

}  // namespace

namespace {

// A snapshot holds the buttons' timeline and the bounce generator: after a restore the same
// presses chatter the same way, the scheduled ones included, on this board and on another of
// the same make; what was pressed after the save is gone.
TEST(Buttons, ASnapshotReplaysTheTimelineAndTheChatter) {
  vb::BoardConfig cfg;
  cfg.bounce_ms = 5;
  cfg.seed = 11;
  vb::Board board(cfg);
  Core c{board};
  buttons_as_inputs(c);
  board.press(vb::Button::Speed);
  board.schedule_button(vb::Button::Speed, board.now() + vb::ms(12), false);
  board.schedule_button(vb::Button::Play, board.now() + vb::ms(15), true);
  board.advance_to(board.now() + vb::ms(2));  // in the middle of the first chatter
  const vb::Board::Snapshot saved = board.save();
  const uint64_t inputs = board.inputs();

  auto levels = [](vb::Board& b) {
    std::vector<bool> out;
    const vb::Ticks t0 = b.now();
    while (b.now() < t0 + vb::ms(25)) {
      b.advance_to(b.now() + vb::us(5));
      out.push_back(b.pin_level(vb::button_pin(vb::Button::Speed)));
      out.push_back(b.pin_level(vb::button_pin(vb::Button::Play)));
    }
    return out;
  };
  const std::vector<bool> first = levels(board);
  board.press(vb::Button::Theme);
  EXPECT_GT(board.inputs(), inputs) << "an input the snapshot does not hold";

  board.restore(saved);
  EXPECT_EQ(board.now(), saved.time());
  EXPECT_FALSE(board.button_pressed(vb::Button::Theme));
  EXPECT_EQ(levels(board), first);

  vb::Board other(cfg);
  Core oc{other};
  buttons_as_inputs(oc);
  other.restore(saved);
  EXPECT_EQ(levels(other), first);
}

}  // namespace
