// Clock tree and tick: records the platform refuses, what it does with the clock the core runs
// on, the frequencies it reports against the board's own clock tree, and a tick that stays at
// 1 ms whichever way the clock is switched.
#include <cstdint>
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform_board.h"

namespace {

using pelkin::test::clock_72mhz;
using pelkin::test::PlatformBoard;
namespace addr = pelkin::test::addr;

RCC_OscInitTypeDef pll_record(uint32_t state, uint32_t source, uint32_t mul) {
  RCC_OscInitTypeDef osc = {};
  osc.OscillatorType = RCC_OSCILLATORTYPE_HSE;
  osc.HSEState = RCC_HSE_ON;
  osc.PLL.PLLState = state;
  osc.PLL.PLLSource = source;
  osc.PLL.PLLMUL = mul;
  return osc;
}

// uwTick against the board's own time: the tick must neither lag nor run ahead.
void expect_tick_tracks_time(PlatformBoard& pb, const char* when) {
  const double board_ms = pb.now_ms();
  EXPECT_LE(std::abs(static_cast<double>(uwTick) - board_ms), 1.5)
      << when << ": uwTick " << uwTick << " at " << board_ms << " ms";
}

void idle(PlatformBoard& pb, uint32_t ms) {
  pb.run([ms] {
    const uint32_t start = HAL_GetTick();
    while (HAL_GetTick() - start < ms) __NOP();
  });
}

TEST(OscConfigTest, RefusedRecordsChangeNothing) {
  PlatformBoard pb;
  pb.run([] { ASSERT_EQ(HAL_Init(), HAL_OK); });
  struct Case {
    const char* name;
    RCC_OscInitTypeDef osc;
  };
  RCC_OscInitTypeDef lse = {};
  lse.OscillatorType = RCC_OSCILLATORTYPE_LSE;
  RCC_OscInitTypeDef bad_hse = {};
  bad_hse.OscillatorType = RCC_OSCILLATORTYPE_HSE;
  bad_hse.HSEState = 0x20000u;
  const Case cases[] = {
      {"low-speed oscillator", lse},
      {"HSE state that is no setting", bad_hse},
      {"PLL multiplier beyond x16", pll_record(RCC_PLL_ON, RCC_PLLSOURCE_HSE, 0xFu << 18)},
      {"PLL source that is no setting", pll_record(RCC_PLL_ON, 0x5u, RCC_PLL_MUL9)},
      {"PLL state that is no setting", pll_record(7u, RCC_PLLSOURCE_HSE, RCC_PLL_MUL9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t cr = pb.reg(addr::kRccCR), cfgr = pb.reg(addr::kRccCFGR);
    HAL_StatusTypeDef status = HAL_OK;
    pb.run([&] {
      RCC_OscInitTypeDef osc = c.osc;
      status = HAL_RCC_OscConfig(&osc);
    });
    EXPECT_EQ(status, HAL_ERROR);
    EXPECT_EQ(pb.reg(addr::kRccCR), cr);
    EXPECT_EQ(pb.reg(addr::kRccCFGR), cfgr);
  }
  HAL_StatusTypeDef status = HAL_OK;
  pb.run([&] { status = HAL_RCC_OscConfig(nullptr); });
  EXPECT_EQ(status, HAL_ERROR);
}

TEST(OscConfigTest, CrystalThatNeverStartsTimesOutAfter100ms) {
  vb::BoardConfig config;
  config.crystal_present = false;
  PlatformBoard pb(config);
  HAL_StatusTypeDef status = HAL_OK;
  uint32_t took = 0;
  pb.run([&] {
    ASSERT_EQ(HAL_Init(), HAL_OK);
    const uint32_t t0 = HAL_GetTick();
    status = clock_72mhz();
    took = HAL_GetTick() - t0;
  });
  EXPECT_EQ(status, HAL_TIMEOUT);
  EXPECT_GE(took, 101u);
  EXPECT_LE(took, 102u);
  EXPECT_EQ(pb.board().sysclk_hz(), 8000000u);  // still on the internal oscillator
  EXPECT_EQ(SystemCoreClock, 8000000u);
}

TEST(OscConfigTest, PllThatDrivesTheCoreIsOnlyConfirmed) {
  PlatformBoard pb;
  pb.tick_and_clock();
  struct Case {
    const char* name;
    RCC_OscInitTypeDef osc;
    HAL_StatusTypeDef want;
  };
  const Case cases[] = {
      {"same settings", pll_record(RCC_PLL_ON, RCC_PLLSOURCE_HSE, RCC_PLL_MUL9), HAL_OK},
      {"another multiplier", pll_record(RCC_PLL_ON, RCC_PLLSOURCE_HSE, RCC_PLL_MUL6), HAL_ERROR},
      {"switched off", pll_record(RCC_PLL_OFF, RCC_PLLSOURCE_HSE, RCC_PLL_MUL9), HAL_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HAL_StatusTypeDef status = HAL_OK;
    pb.run([&] {
      RCC_OscInitTypeDef osc = c.osc;
      status = HAL_RCC_OscConfig(&osc);
    });
    EXPECT_EQ(status, c.want);
    EXPECT_EQ(pb.board().sysclk_hz(), 72000000u);
  }
}

TEST(ClockConfigTest, ReportedFrequenciesMatchTheBoard) {
  PlatformBoard pb;
  pb.tick_and_clock();
  uint32_t f[4] = {};
  pb.run([&f] {
    f[0] = HAL_RCC_GetSysClockFreq();
    f[1] = HAL_RCC_GetHCLKFreq();
    f[2] = HAL_RCC_GetPCLK1Freq();
    f[3] = HAL_RCC_GetPCLK2Freq();
  });
  EXPECT_EQ(f[0], pb.board().sysclk_hz());
  EXPECT_EQ(f[1], pb.board().core_hz());
  EXPECT_EQ(f[2], pb.board().pclk1_hz());
  EXPECT_EQ(f[3], pb.board().pclk2_hz());
  EXPECT_EQ(f[2], 36000000u);
  EXPECT_EQ(pb.board().count(vb::DiagKind::RuleBroken), 0u);
}

TEST(ClockConfigTest, SourceNotRunningIsRefusedBeforeAnythingChanges) {
  PlatformBoard pb;
  pb.run([] { ASSERT_EQ(HAL_Init(), HAL_OK); });
  const uint32_t cfgr = pb.reg(addr::kRccCFGR), acr = pb.reg(addr::kFlashACR);
  HAL_StatusTypeDef status = HAL_OK;
  pb.run([&] {
    RCC_ClkInitTypeDef clk = {};
    clk.ClockType = RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_PCLK1;
    clk.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;  // the PLL was never started
    clk.APB1CLKDivider = RCC_HCLK_DIV2;
    status = HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_2);
  });
  EXPECT_EQ(status, HAL_ERROR);
  EXPECT_EQ(pb.reg(addr::kRccCFGR), cfgr);
  EXPECT_EQ(pb.reg(addr::kFlashACR), acr);
}

// Down from 72 MHz to the internal oscillator and back: the wait states follow the clock (the
// board reports a clock too fast for its latency), and the tick stays at 1 ms throughout.
TEST(ClockConfigTest, TickStaysAtOneMillisecondBothWays) {
  PlatformBoard pb;
  pb.tick_and_clock();
  idle(pb, 5);
  expect_tick_tracks_time(pb, "at 72 MHz");

  HAL_StatusTypeDef status = HAL_ERROR;
  pb.run([&] {
    RCC_ClkInitTypeDef clk = {};
    clk.ClockType = RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1;
    clk.SYSCLKSource = RCC_SYSCLKSOURCE_HSI;
    clk.AHBCLKDivider = RCC_SYSCLK_DIV1;
    clk.APB1CLKDivider = RCC_HCLK_DIV1;
    status = HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_0);
  });
  EXPECT_EQ(status, HAL_OK);
  EXPECT_EQ(SystemCoreClock, 8000000u);
  EXPECT_EQ(pb.board().core_hz(), 8000000u);
  EXPECT_EQ(pb.reg(addr::kFlashACR) & 7u, 0u);
  EXPECT_EQ(pb.reg(addr::kStkLOAD), 7999u);
  idle(pb, 5);
  expect_tick_tracks_time(pb, "back on 8 MHz");

  pb.run([&] { status = clock_72mhz(); });
  EXPECT_EQ(status, HAL_OK);
  EXPECT_EQ(pb.reg(addr::kStkLOAD), 71999u);
  idle(pb, 5);
  expect_tick_tracks_time(pb, "at 72 MHz again");
  EXPECT_EQ(pb.board().count(vb::DiagKind::RuleBroken), 0u);
}

TEST(TickTest, PriorityOutsideTheSixteenLevelsIsRefused) {
  PlatformBoard pb;
  pb.run([] { ASSERT_EQ(HAL_Init(), HAL_OK); });
  const uint32_t shpr3 = pb.reg(addr::kScbSHPR3), load = pb.reg(addr::kStkLOAD);
  HAL_StatusTypeDef status = HAL_OK;
  pb.run([&] { status = HAL_InitTick(16); });
  EXPECT_EQ(status, HAL_ERROR);
  EXPECT_EQ(uwTickPrio, 15u);
  EXPECT_EQ(pb.reg(addr::kScbSHPR3), shpr3);
  EXPECT_EQ(pb.reg(addr::kStkLOAD), load);
}

TEST(TickTest, IncrementIsTheTickPeriod) {
  const uint32_t before = uwTick;
  uwTickFreq = HAL_TICK_FREQ_10HZ;
  HAL_IncTick();
  EXPECT_EQ(uwTick - before, 100u);
  uwTickFreq = HAL_TICK_FREQ_1KHZ;
  HAL_IncTick();
  EXPECT_EQ(HAL_GetTick() - before, 101u);
  EXPECT_EQ(sizeof(uwTickFreq), 1u);
}

}  // namespace
