// Register maps: reset values, access kinds, and the diagnostics for accesses that no model
// implements or that the hardware would ignore.
#include <gtest/gtest.h>

#include "board_util.h"

namespace {

using namespace vbtest;

struct ResetCase {
  const char* name;
  uint32_t addr;
  uint32_t value;
};

// Reset values from RM0008 and PM0056 (enabling the clocks of gated blocks first).
constexpr ResetCase kResetValues[] = {
    {"RCC_CR (HSION, HSIRDY, HSITRIM 16)", RCC_CR, 0x0000'0083},
    {"RCC_CFGR", RCC_CFGR, 0},
    {"RCC_AHBENR (SRAMEN, FLITFEN)", 0x4002'1014, 0x0000'0014},
    {"RCC_CSR (PORRSTF, PINRSTF)", 0x4002'1024, 0x0C00'0000},
    {"FLASH_ACR (PRFTBE, PRFTBS)", FLASH_ACR, 0x0000'0030},
    {"GPIOA_CRL (floating inputs)", GPIOA + CRL, 0x4444'4444},
    {"GPIOB_CRH", GPIOB + CRH, 0x4444'4444},
    {"GPIOB_ODR", GPIOB + ODR, 0},
    {"I2C1_TRISE", I2C_TRISE, 0x0002},
    {"I2C1_CR1", I2C_CR1, 0},
    {"STK_CALIB (TENMS 9000)", STK_CALIB, 0x0000'2328},
    {"SCB_CPUID (Cortex-M3 r1p1)", SCB_CPUID, 0x411F'C231},
    {"SCB_AIRCR (VECTKEY reads 0xFA05)", SCB_AIRCR, 0xFA05'0000},
    {"SCB_CCR (STKALIGN 0 on r1p1)", SCB_CCR, 0},
    {"AFIO_MAPR", AFIO_MAPR, 0},
};

TEST(Registers, ResetValues) {
  vb::Board board;
  board.write(RCC_APB2ENR, 0x7D);        // AFIO and ports A-E
  board.write(RCC_APB1ENR, 1u << 21);    // I2C1
  for (const auto& c : kResetValues) {
    EXPECT_EQ(board.read(c.addr), c.value) << c.name;
  }
  EXPECT_EQ(board.unmodelled_accesses(), 0u);
}

struct AccessCase {
  const char* name;
  uint32_t addr;
  uint32_t write;
  uint32_t expect;
};

// Read-only bits keep their value, write-only bits read 0, unimplemented priority bits read 0.
constexpr AccessCase kAccessKinds[] = {
    {"RCC_CR ready flags are read-only", RCC_CR, 0x0202'0081, 0x0000'0083},
    {"RCC_CFGR SWS is read-only", RCC_CFGR, 0x0000'000C, 0},
    {"FLASH_ACR PRFTBS follows PRFTBE", FLASH_ACR, 0x0000'0002, 0x0000'0002},
    {"GPIO BSRR is write-only", GPIOB + BSRR, 0xFFFF'FFFF, 0},
    {"GPIO BRR is write-only", GPIOB + BRR, 0x0000'FFFF, 0},
    {"AFIO_MAPR SWJ_CFG is write-only", AFIO_MAPR, 0x0200'0002, 0x0000'0002},
    {"SHPR3 keeps bits [7:4] of each priority", SCB_SHPR3, 0xFFFF'0000, 0xF0F0'0000},
    {"I2C SR1 flags are read-only", I2C_SR1, 0x0000'00C7, 0},
    {"I2C CCR keeps F/S, DUTY and CCR", I2C_CCR, 0x0000'C004, 0x0000'C004},
};

TEST(Registers, AccessKinds) {
  for (const auto& c : kAccessKinds) {
    vb::Board board;
    board.write(RCC_APB2ENR, 0x7D);
    board.write(RCC_APB1ENR, 1u << 21);
    board.write(c.addr, c.write);
    EXPECT_EQ(board.read(c.addr), c.expect) << c.name;
  }
}

TEST(Registers, AddressesWithoutAModelReadZeroAndAreRecorded) {
  vb::Board board;
  const uint32_t tim2_cr1 = 0x4000'0000, rcc_hole = 0x4002'1030, dhcsr = 0xE000'EDF0;
  EXPECT_EQ(board.read(tim2_cr1), 0u);
  board.write(rcc_hole, 1);
  EXPECT_EQ(board.read(dhcsr), 0u);
  EXPECT_EQ(board.count(vb::DiagKind::Unmapped), 3u);
  EXPECT_EQ(board.unmodelled_accesses(), 3u);
  ASSERT_FALSE(board.diagnostics().empty());
  EXPECT_EQ(board.diagnostics()[0].address, tim2_cr1);
  // peek never records anything
  board.clear_diagnostics();
  EXPECT_EQ(board.peek(tim2_cr1), 0u);
  EXPECT_TRUE(board.diagnostics().empty());
}

TEST(Registers, UnmodelledFieldsAreStoredAndReported) {
  vb::Board board;
  board.write(RCC_APB1ENR, 1u << 0);  // TIM2EN: no timer model
  EXPECT_EQ(board.read(RCC_APB1ENR), 1u);
  EXPECT_EQ(board.count(vb::DiagKind::Unmodelled), 1u);
  EXPECT_EQ(board.diagnostics().back().reg, "APB1ENR");
  EXPECT_NE(board.diagnostics().back().message.find("TIM2EN"), std::string::npos);
  // Writing a tagged field with its current value is not a change.
  board.write(RCC_APB1ENR, 1u << 0);
  EXPECT_EQ(board.count(vb::DiagKind::Unmodelled), 1u);
}

// Firmware that writes ever new values where no model listens prints each kind of diagnostic
// once, with how often it happened when the board goes; every occurrence is still counted.
TEST(Registers, RepeatedDiagnosticsPrintOnceWithACount) {
  struct Case {
    const char* name;
    uint32_t addr;
    uint32_t (*value)(uint32_t i);
    vb::DiagKind kind;
    const char* first_line_part;
  };
  const Case cases[] = {
      {"reserved bits, a new pattern each time", RCC_CR,
       [](uint32_t i) { return 0x83u | ((i % 63u + 1u) << 26); }, vb::DiagKind::RuleBroken,
       "RuleBroken RCC CR"},
      {"a tagged field toggled", RCC_APB1ENR, [](uint32_t i) { return i & 1u; },
       vb::DiagKind::Unmodelled, "Unmodelled RCC APB1ENR"},
  };
  constexpr uint32_t kWrites = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    {
      vb::Board board;  // prints diagnostics (the default)
      for (uint32_t i = 1; i <= kWrites; ++i) board.write(c.addr, c.value(i));
      EXPECT_EQ(board.count(c.kind), kWrites);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (char ch : err) lines += ch == '\n';
    EXPECT_EQ(lines, 2u) << err;
    EXPECT_NE(err.find(c.first_line_part), std::string::npos) << err;
    EXPECT_NE(err.find("vboard: 1000 times in all: "), std::string::npos) << err;
  }
}

TEST(Registers, ReservedBitsAreIgnoredAndReported) {
  vb::Board board;
  board.write(RCC_CR, 0x0000'0083 | (1u << 30));
  EXPECT_EQ(board.read(RCC_CR), 0x0000'0083u);
  EXPECT_EQ(board.count(vb::DiagKind::RuleBroken), 1u);
}

TEST(Registers, PeripheralWithItsClockOffIgnoresWritesAndReadsZero) {
  vb::Board board;
  board.write(GPIOB + CRL, 0x8888'8888);
  board.write(I2C_CR2, 36);
  EXPECT_EQ(board.count(vb::DiagKind::ClockOff), 2u);
  board.write(RCC_APB2ENR, 1u << 3);
  board.write(RCC_APB1ENR, 1u << 21);
  EXPECT_EQ(board.read(GPIOB + CRL), 0x4444'4444u);
  EXPECT_EQ(board.read(I2C_CR2), 0u);
  // Disabling the clock again: reads give 0 and are recorded.
  board.write(RCC_APB2ENR, 0);
  EXPECT_EQ(board.read(GPIOB + CRL), 0u);
  EXPECT_EQ(board.count(vb::DiagKind::ClockOff), 3u);
}

TEST(Registers, ByteAndHalfwordAccesses) {
  vb::Board board;
  board.write(SCB_SHPR3 + 3, 0xFF, 1);  // SysTick priority byte
  EXPECT_EQ(board.read(SCB_SHPR3), 0xF000'0000u);
  EXPECT_EQ(board.systick_priority(), 0xF0);
  board.write(SCB_SHPR3 + 2, 0x80, 1);  // PendSV byte, SysTick byte kept
  EXPECT_EQ(board.read(SCB_SHPR3), 0xF080'0000u);
  EXPECT_EQ(board.read(SCB_SHPR3 + 3, 1), 0xF0u);
  EXPECT_EQ(board.read(SCB_CPUID + 2, 2), 0x411Fu);
  // Byte writes to a clear-register leave the other interrupts enabled.
  board.write(0xE000'E100, 0x0000'0303);  // ISER0: IRQ 0, 1, 8, 9
  board.write(0xE000'E181, 0x01, 1);      // ICER0 byte 1: IRQ 8
  EXPECT_EQ(board.read(0xE000'E100), 0x0000'0203u);
  EXPECT_EQ(board.count(vb::DiagKind::Unsupported), 1u);  // device interrupts are not modelled
}

TEST(Registers, AircrNeedsItsKey) {
  vb::Board board;
  board.write(SCB_AIRCR, 0x0000'0300);  // no key
  EXPECT_EQ(board.prigroup(), 0u);
  EXPECT_EQ(board.count(vb::DiagKind::RuleBroken), 1u);
  board.write(SCB_AIRCR, 0x05FA'0300);
  EXPECT_EQ(board.prigroup(), 3u);
  EXPECT_EQ(board.read(SCB_AIRCR), 0xFA05'0300u);
}

}  // namespace
