// Pins: a configuration record becomes the pin's CNF/MODE field (RM0008 port configuration
// table) and, for a pulled input, its ODR bit; write, toggle and read act on the named pins only.
#include <cstdint>

#include <gtest/gtest.h>

#include "platform_board.h"

namespace {

using pelkin::test::PlatformBoard;
namespace addr = pelkin::test::addr;

struct ModeCase {
  const char* name;
  uint32_t mode, pull, speed;
  uint32_t nibble;  // CNF[1:0] MODE[1:0] from the manual's table
  int odr;          // ODR bit afterwards; -1: left as it was (set beforehand)
};

constexpr ModeCase kModes[] = {
    {"floating input", GPIO_MODE_INPUT, GPIO_NOPULL, 0, 0x4, -1},
    {"input with pull-up", GPIO_MODE_INPUT, GPIO_PULLUP, 0, 0x8, 1},
    {"input with pull-down", GPIO_MODE_INPUT, GPIO_PULLDOWN, 0, 0x8, 0},
    {"analog", GPIO_MODE_ANALOG, GPIO_NOPULL, 0, 0x0, -1},
    {"push-pull output 50 MHz", GPIO_MODE_OUTPUT_PP, GPIO_NOPULL, GPIO_SPEED_FREQ_HIGH, 0x3, -1},
    {"open-drain output 10 MHz", GPIO_MODE_OUTPUT_OD, GPIO_NOPULL, GPIO_SPEED_FREQ_MEDIUM, 0x5, -1},
    {"alternate push-pull 2 MHz", GPIO_MODE_AF_PP, GPIO_NOPULL, GPIO_SPEED_FREQ_LOW, 0xA, -1},
    {"alternate open-drain 50 MHz", GPIO_MODE_AF_OD, GPIO_NOPULL, GPIO_SPEED_FREQ_HIGH, 0xF, -1},
};

// Port C has its clock from MX_GPIO_Init and no pin of the board's.
class GpioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pb_.run([] { MX_GPIO_Init(); });
  }
  uint32_t odr() const { return pb_.reg(addr::kGpioC + addr::ODR); }
  uint32_t idr() const { return pb_.reg(addr::kGpioC + addr::IDR); }
  uint32_t crl() const { return pb_.reg(addr::kGpioC + addr::CRL); }
  uint32_t crh() const { return pb_.reg(addr::kGpioC + addr::CRH); }

  PlatformBoard pb_;
};

TEST_F(GpioTest, EachModeGivesItsFieldInBothHalvesAndLeavesOtherPins) {
  for (const ModeCase& c : kModes) {
    SCOPED_TRACE(c.name);
    // Pins 2 (CRL) and 13 (CRH), from the reset state with ODR bits set beforehand.
    pb_.run([&c] {
      HAL_GPIO_DeInit(GPIOC, GPIO_PIN_All);
      HAL_GPIO_WritePin(GPIOC, GPIO_PIN_All, GPIO_PIN_SET);
      GPIO_InitTypeDef init = {GPIO_PIN_2 | GPIO_PIN_13, c.mode, c.pull, c.speed};
      HAL_GPIO_Init(GPIOC, &init);
    });
    EXPECT_EQ(pb_.pin_config(addr::kGpioC, 2), c.nibble);
    EXPECT_EQ(pb_.pin_config(addr::kGpioC, 13), c.nibble);
    const uint32_t field2 = 0xFu << 8, field13 = 0xFu << 20;
    EXPECT_EQ(crl() & ~field2, 0x44444444u & ~field2);
    EXPECT_EQ(crh() & ~field13, 0x44444444u & ~field13);
    const uint32_t pins = (1u << 2) | (1u << 13);
    const uint32_t want_odr = c.odr == 0 ? 0xFFFFu & ~pins : 0xFFFFu;
    EXPECT_EQ(odr(), want_odr);
  }
}

TEST_F(GpioTest, RefusedRecordChangesNothing) {
  struct Bad {
    const char* name;
    GPIO_InitTypeDef init;
  };
  const Bad bad[] = {
      {"output without a speed", {GPIO_PIN_3, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL, 0}},
      {"unknown mode", {GPIO_PIN_3, 0x55u, GPIO_NOPULL, GPIO_SPEED_FREQ_HIGH}},
      {"unknown pull", {GPIO_PIN_3, GPIO_MODE_INPUT, 3u, 0}},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    const uint32_t before[3] = {crl(), crh(), odr()};
    pb_.run([&b] {
      GPIO_InitTypeDef init = b.init;
      HAL_GPIO_Init(GPIOC, &init);
      HAL_GPIO_Init(GPIOC, nullptr);
    });
    EXPECT_EQ(crl(), before[0]);
    EXPECT_EQ(crh(), before[1]);
    EXPECT_EQ(odr(), before[2]);
  }
}

TEST_F(GpioTest, DeInitReturnsOnlyTheNamedPinsToReset) {
  pb_.run([] {
    GPIO_InitTypeDef out = {GPIO_PIN_0 | GPIO_PIN_1 | GPIO_PIN_9, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL,
                            GPIO_SPEED_FREQ_LOW};
    HAL_GPIO_Init(GPIOC, &out);
    HAL_GPIO_WritePin(GPIOC, GPIO_PIN_0 | GPIO_PIN_1 | GPIO_PIN_9, GPIO_PIN_SET);
    HAL_GPIO_DeInit(GPIOC, GPIO_PIN_1 | GPIO_PIN_9);
  });
  EXPECT_EQ(pb_.pin_config(addr::kGpioC, 0), 0x2u);
  EXPECT_EQ(pb_.pin_config(addr::kGpioC, 1), 0x4u);
  EXPECT_EQ(pb_.pin_config(addr::kGpioC, 9), 0x4u);
  EXPECT_EQ(odr(), 1u << 0);
}

TEST_F(GpioTest, WriteToggleAndReadTouchOnlyTheNamedPins) {
  uint32_t read[4] = {};
  pb_.run([&read] {
    GPIO_InitTypeDef out = {GPIO_PIN_0 | GPIO_PIN_1 | GPIO_PIN_2 | GPIO_PIN_3, GPIO_MODE_OUTPUT_PP,
                            GPIO_NOPULL, GPIO_SPEED_FREQ_HIGH};
    HAL_GPIO_Init(GPIOC, &out);
    HAL_GPIO_WritePin(GPIOC, GPIO_PIN_3, GPIO_PIN_SET);
    // Any non-zero level drives high.
    HAL_GPIO_WritePin(GPIOC, GPIO_PIN_0 | GPIO_PIN_2, static_cast<GPIO_PinState>(2));
    HAL_GPIO_TogglePin(GPIOC, GPIO_PIN_0 | GPIO_PIN_1);  // 0 falls, 1 rises
    HAL_GPIO_WritePin(GPIOC, GPIO_PIN_3, GPIO_PIN_RESET);
    for (int pin = 0; pin < 4; ++pin) {
      read[pin] = HAL_GPIO_ReadPin(GPIOC, static_cast<uint16_t>(1u << pin));
    }
  });
  EXPECT_EQ(odr(), 0b0110u);
  EXPECT_EQ(idr() & 0xFu, 0b0110u);
  const uint32_t want[4] = {GPIO_PIN_RESET, GPIO_PIN_SET, GPIO_PIN_SET, GPIO_PIN_RESET};
  for (int pin = 0; pin < 4; ++pin) EXPECT_EQ(read[pin], want[pin]) << "pin " << pin;
}

}  // namespace
