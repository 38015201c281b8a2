// The clock tree (RCC start-up delays, the switch, the prescalers), the time base, and SysTick.
#include <gtest/gtest.h>

#include "board_util.h"

namespace {

using namespace vbtest;

constexpr uint32_t HSEON = 1u << 16, HSERDY = 1u << 17, PLLON = 1u << 24, PLLRDY = 1u << 25;

// Time (from now) until `bit` reads set in RCC_CR, polling every few cycles; 0 when never.
vb::Ticks time_until_set(Core& c, uint32_t bit, vb::Ticks limit) {
  const vb::Ticks t0 = c.board.now();
  return c.wait(RCC_CR, [&](uint32_t v) { return (v & bit) != 0; }, limit) ? c.board.now() - t0 : 0;
}

TEST(Rcc, CrystalIsReadyAboutTwoMillisecondsAfterHseon) {
  vb::Board board;
  Core c{board, 1};
  c.set(RCC_CR, HSEON);
  const vb::Ticks t = time_until_set(c, HSERDY, vb::ms(100));
  EXPECT_GE(t, vb::ms(2) - vb::us(1));
  EXPECT_LE(t, vb::ms(2) + vb::us(2));
}

TEST(Rcc, WithoutTheCrystalHserdyNeverSetsAndThePllWaits) {
  vb::BoardConfig cfg;
  cfg.crystal_present = false;
  vb::Board board(cfg);
  Core c{board};
  c.set(RCC_CR, HSEON);
  c.wr(RCC_CFGR, 0x001D'0400);
  c.set(RCC_CR, PLLON);
  EXPECT_EQ(time_until_set(c, HSERDY | PLLRDY, vb::ms(150)), 0u);
  c.wr(RCC_CFGR, 0x001D'0402);  // SW = PLL: refused while the PLL is not ready
  board.advance(72'000);
  EXPECT_EQ((board.read(RCC_CFGR) >> 2) & 3u, 0u);
  EXPECT_EQ(board.core_hz(), 8'000'000u);
}

TEST(Rcc, PllLocksAfterItsInputRunsAndTheSwitchWaitsForIt) {
  vb::Board board;
  Core c{board, 1};
  c.wr(RCC_CFGR, 0x001D'0402);  // PLL from HSE x9, APB1 /2, SW = PLL at once
  c.set(RCC_CR, HSEON | PLLON);
  const vb::Ticks t0 = board.now();
  EXPECT_NE(time_until_set(c, HSERDY, vb::ms(5)), 0u);
  EXPECT_EQ(board.read(RCC_CR) & PLLRDY, 0u);  // still locking
  EXPECT_EQ(board.core_hz(), 8'000'000u);
  EXPECT_NE(time_until_set(c, PLLRDY, vb::ms(1)), 0u);
  const vb::Ticks lock = board.now() - t0;
  EXPECT_GE(lock, vb::ms(2) + vb::us(200) - vb::us(2));
  EXPECT_LE(lock, vb::ms(2) + vb::us(200) + vb::us(4));
  // SW was set before: SWS follows as soon as the PLL is ready.
  EXPECT_EQ((board.read(RCC_CFGR) >> 2) & 3u, 2u);
  EXPECT_EQ(board.core_hz(), 72'000'000u);
}

struct TreeCase {
  const char* name;
  uint32_t cfgr;  // PLL settings, prescalers and SW
  uint32_t sysclk, hclk, pclk1, pclk2;
};

constexpr TreeCase kTrees[] = {
    {"reset: HSI", 0x0000'0000, 8'000'000, 8'000'000, 8'000'000, 8'000'000},
    {"HSE direct", 0x0000'0001, 8'000'000, 8'000'000, 8'000'000, 8'000'000},
    {"PLL: HSE x9, APB1 /2", 0x001D'0402, 72'000'000, 72'000'000, 36'000'000, 72'000'000},
    {"PLL: HSE/2 x9", 0x001F'0402, 36'000'000, 36'000'000, 18'000'000, 36'000'000},
    {"PLL: HSI/2 x16 (field 1111)", 0x003C'0402, 64'000'000, 64'000'000, 32'000'000, 64'000'000},
    {"PLL: HSI/2 x16 (field 1110)", 0x0038'0402, 64'000'000, 64'000'000, 32'000'000, 64'000'000},
    {"HSI, AHB /2, APB2 /4", 0x0000'2880, 8'000'000, 4'000'000, 4'000'000, 1'000'000},
    {"HSI, AHB /512, APB1 /16", 0x0000'07F0, 8'000'000, 15'625, 976, 15'625},
};

TEST(Rcc, ClockTreeFollowsCfgr) {
  for (const auto& tc : kTrees) {
    vb::Board board;
    Core c{board};
    c.wr(FLASH_ACR, 0x32);
    c.wr(RCC_CFGR, tc.cfgr & ~3u);  // PLL settings and prescalers first, PLL off
    c.set(RCC_CR, HSEON | PLLON);
    board.advance_to(board.now() + vb::ms(3));
    c.wr(RCC_CFGR, tc.cfgr);
    board.advance(100);
    EXPECT_EQ(board.sysclk_hz(), tc.sysclk) << tc.name;
    EXPECT_EQ(board.core_hz(), tc.hclk) << tc.name;
    EXPECT_EQ(board.pclk1_hz(), tc.pclk1) << tc.name;
    EXPECT_EQ(board.pclk2_hz(), tc.pclk2) << tc.name;
  }
}

TEST(Rcc, HardwareRulesRefuseWritesAndAreReported) {
  vb::Board board;
  Core c{board};
  ASSERT_TRUE(start_72mhz(c));
  EXPECT_EQ(board.count(vb::DiagKind::RuleBroken), 0u);
  // PLL settings are locked while PLLON; HSE and the PLL cannot stop while they clock the core.
  c.wr(RCC_CFGR, (board.read(RCC_CFGR) & ~(0xFu << 18)) | (4u << 18));
  EXPECT_EQ((board.read(RCC_CFGR) >> 18) & 0xFu, 7u);
  c.clear(RCC_CR, HSEON | PLLON);
  EXPECT_EQ(board.read(RCC_CR) & (HSEON | PLLON), HSEON | PLLON);
  EXPECT_EQ(board.core_hz(), 72'000'000u);
  EXPECT_EQ(board.count(vb::DiagKind::RuleBroken), 3u);  // PLLMUL, HSEON, PLLON
}

TEST(Rcc, RaisingTheClockBeforeTheWaitStatesIsReported) {
  vb::Board board;
  Core c{board};
  c.wr(RCC_CFGR, 0x001D'0400);
  c.set(RCC_CR, HSEON | PLLON);
  board.advance_to(vb::ms(3));
  c.wr(RCC_CFGR, 0x001D'0402);  // LATENCY still 0
  EXPECT_EQ(board.core_hz(), 72'000'000u);
  ASSERT_EQ(board.count(vb::DiagKind::RuleBroken), 1u);
  EXPECT_EQ(board.diagnostics().back().model, "FLASH");
}

TEST(Time, CyclesBecomeTicksAtTheCoreClock) {
  vb::Board board;
  board.advance(8);  // 1 µs at 8 MHz
  EXPECT_EQ(board.now(), vb::us(1));
  Core c{board};
  ASSERT_TRUE(start_72mhz(c));
  const vb::Ticks t0 = board.now();
  board.advance(72'000);
  EXPECT_EQ(board.now() - t0, vb::ms(1));
  board.advance_to(vb::seconds(2));
  EXPECT_EQ(board.now(), vb::seconds(2));
}

TEST(SysTick, ExpiresEveryReloadPlusOneClocks) {
  struct Case {
    const char* name;
    uint32_t ctrl, load;
    vb::Ticks period;
  };
  const Case cases[] = {
      {"HCLK, reload 7999: 1 ms at 8 MHz", 0x7, 7999, vb::ms(1)},
      {"HCLK / 8, reload 999: 1 ms at 8 MHz", 0x3, 999, vb::ms(1)},
      {"HCLK, reload 0: never", 0x7, 0, 0},
  };
  for (const auto& tc : cases) {
    vb::Board board;
    board.write(STK_LOAD, tc.load);
    board.write(STK_VAL, 0);
    board.write(STK_CTRL, tc.ctrl);
    const vb::Ticks t0 = board.now();
    std::vector<vb::Ticks> expiries;
    while (board.now() - t0 < vb::ms(5)) {
      board.advance(1);
      if (board.systick_pending()) {
        board.acknowledge_systick();
        expiries.push_back(board.now() - t0);
      }
    }
    if (tc.period == 0) {
      EXPECT_TRUE(expiries.empty()) << tc.name;
      EXPECT_FALSE(board.systick_armed()) << tc.name;
      continue;
    }
    ASSERT_EQ(expiries.size(), 5u) << tc.name;
    for (size_t i = 0; i < expiries.size(); ++i) EXPECT_EQ(expiries[i], (i + 1) * tc.period) << tc.name;
  }
}

TEST(SysTick, CountflagPendingAndNextExpiry) {
  vb::Board board;
  board.write(STK_LOAD, 7999);
  board.write(STK_VAL, 123);  // any write clears the counter
  EXPECT_EQ(board.read(STK_VAL), 0u);
  board.write(STK_CTRL, 0x5);  // enabled, no TICKINT
  EXPECT_FALSE(board.systick_armed());
  EXPECT_EQ(board.cycles_to_next_systick(), 8000u);
  board.advance(8000);
  EXPECT_FALSE(board.systick_pending());
  EXPECT_NE(board.read(STK_CTRL) & (1u << 16), 0u);  // COUNTFLAG
  EXPECT_EQ(board.read(STK_CTRL) & (1u << 16), 0u);  // cleared by that read
  board.write(STK_CTRL, 0x7);
  ASSERT_TRUE(board.next_systick().has_value());
  EXPECT_EQ(*board.next_systick(), board.now() + vb::ms(1));
  board.advance(3 * 8000);  // three expiries while nobody takes the exception: one pending bit
  EXPECT_TRUE(board.systick_pending());
  EXPECT_NE(board.read(SCB_ICSR) & (1u << 26), 0u);  // PENDSTSET reads the pending state
  board.write(SCB_ICSR, 1u << 25);                   // PENDSTCLR
  EXPECT_FALSE(board.systick_pending());
  board.write(SCB_ICSR, 1u << 26);                   // PENDSTSET
  EXPECT_TRUE(board.systick_pending());
}

TEST(SysTick, TickStaysOneMillisecondAcrossTheClockSwitch) {
  vb::Board board;
  Core c{board};
  board.write(STK_LOAD, 7999);
  board.write(STK_VAL, 0);
  board.write(STK_CTRL, 0x7);
  ASSERT_TRUE(start_72mhz(c));
  board.write(STK_LOAD, 71'999);
  board.write(STK_VAL, 0);
  board.acknowledge_systick();
  const vb::Ticks t0 = board.now();
  board.advance(72'000);
  EXPECT_TRUE(board.systick_pending());
  EXPECT_EQ(board.now() - t0, vb::ms(1));
}

}  // namespace
