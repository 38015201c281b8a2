// The native runner with firmware linked into the test: budgets of virtual time, the cost model,
// SysTick delivery and PRIMASK, halted firmware, and what the entry function leaves behind.
#include <gtest/gtest.h>

#include <stdexcept>

#include "native/engine.h"
#include "pk_host.h"

namespace {

using pelkin::native::Engine;
using pelkin::native::EntryMode;
using pelkin::native::HaltReason;
using pelkin::native::RunState;

// Addresses of the SysTick control, reload and current-value registers. The tests reach them only
// through pk_host_read/pk_host_write, so every access goes through the engine's register backend
// and is charged to virtual time.
constexpr uint32_t STK_CTRL = 0xE000'E010, STK_LOAD = 0xE000'E014, STK_VAL = 0xE000'E018;

// Firmware in miniature, going through the same register backend as the real one.
// Plain globals: every loop that reads them also calls into the backend, which may change them.
uint32_t g_ticks;
// g_depth counts how deeply tick handlers are nested and g_max_depth keeps the highest value seen.
// A maximum above 1 would mean a tick entered while another was still running.
int g_depth, g_max_depth;

// The default SysTick handler given to the engine: it counts one tick and records the nesting
// depth.
void tick() {
  ++g_depth;
  if (g_depth > g_max_depth) g_max_depth = g_depth;
  ++g_ticks;
  --g_depth;
}

uint32_t rd(uint32_t a) { return pk_host_read(a, 4); }
void wr(uint32_t a, uint32_t v) { pk_host_write(a, v, 4); }

// LOAD 7999 gives 8000 counts per period, which is 1 ms at 8 MHz. Writing VAL clears the counter,
// and CTRL 7 sets ENABLE, TICKINT and CLKSOURCE.
void systick_1ms() {  // from the 8 MHz reset clock
  wr(STK_LOAD, 7999);
  wr(STK_VAL, 0);
  wr(STK_CTRL, 7);
}

// Each read is a call into the backend, which is where time passes and where pending ticks can be
// delivered.
void poll_forever() {
  for (;;) (void)rd(STK_VAL);
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ticks = 0;
    g_depth = g_max_depth = 0;
  }
  vb::Board board;
  // The engine's hooks are the attach function and the SysTick handler it calls on each delivered
  // tick.
  Engine engine{board, {&pk_host_attach, &tick}};
};

TEST_F(EngineTest, RunsForTheBudgetAndGoesOnWhereItStopped) {
  engine.start([] {
    systick_1ms();
    poll_forever();
  });
  // Suspended means the entry was still running when the budget ran out.
  EXPECT_EQ(engine.run_for(vb::ms(10)), RunState::Suspended);
  EXPECT_GE(board.now(), vb::ms(10));
  EXPECT_LT(board.now(), vb::ms(10) + vb::us(5));
  // SysTick started three register writes (3 µs) after time 0: its tenth tick is just ahead.
  EXPECT_EQ(g_ticks, 9u);
  EXPECT_EQ(engine.run_for(vb::ms(5)), RunState::Suspended);
  // The second budget picks up where the first stopped: 9 + 5 = 14 ticks, and the engine's own
  // count agrees.
  EXPECT_EQ(g_ticks, 14u);
  EXPECT_EQ(engine.systicks_delivered(), 14u);
}

TEST_F(EngineTest, ChargesTheCostModel) {
  ASSERT_EQ(engine.call(
                [] {
                  for (int i = 0; i < 100; ++i) (void)rd(STK_VAL);
                  for (int i = 0; i < 1000; ++i) __NOP();
                },
                vb::ms(1)),
            RunState::Returned);
  // The exact equality shows that only the 100 register accesses and the 1000 NOPs are charged, at
  // the configured costs.
  EXPECT_EQ(board.cycles(), 100u * engine.config().cost.register_access + 1000u * engine.config().cost.nop);
  EXPECT_EQ(engine.register_accesses(), 100u);
  EXPECT_EQ(engine.nops(), 1000u);
  // A returned entry has nothing left to run: time stands.
  const vb::Ticks t = board.now();
  EXPECT_EQ(engine.run_for(vb::ms(1)), RunState::Returned);
  EXPECT_EQ(board.now(), t);
}

uint32_t masked_ticks, ticks_after_unmask;

TEST_F(EngineTest, PrimaskHoldsTheTickBackAndOnePendingTickFollowsAtOnce) {
  engine.start([] {
    systick_1ms();
    __disable_irq();
    // Five expiries happen while PRIMASK is set, and none of them reaches the handler.
    for (int i = 0; i < 5000; ++i) (void)rd(STK_VAL);  // 5 ms at 8 MHz
    masked_ticks = g_ticks;
    __enable_irq();
    ticks_after_unmask = g_ticks;
    poll_forever();
  });
  EXPECT_EQ(engine.run_for(vb::ms(10)), RunState::Suspended);
  EXPECT_EQ(masked_ticks, 0u);
  EXPECT_EQ(ticks_after_unmask, 1u);  // several expiries while masked leave one pending tick
  EXPECT_FALSE(engine.primask());
  EXPECT_GT(g_ticks, 1u);
}

TEST_F(EngineTest, TheTickDoesNotInterruptItself) {
  Engine slow(board, {&pk_host_attach, [] {
                        tick();
                        ++g_depth;
                        // The handler spends 2 ms, longer than the 1 ms period, so the next expiry
                        // comes due while the handler is still running.
                        for (int i = 0; i < 2000; ++i) (void)rd(STK_VAL);  // 2 ms in the handler
                        --g_depth;
                      }});
  slow.start([] {
    systick_1ms();
    poll_forever();
  });
  EXPECT_EQ(slow.run_for(vb::ms(20)), RunState::Suspended);
  EXPECT_EQ(g_max_depth, 1);
  // Expiries during a 2 ms handler fold into a single pending tick, so 20 ms yields far fewer than
  // 20 ticks.
  EXPECT_GE(g_ticks, 5u);
  EXPECT_LE(g_ticks, 10u);
}

TEST_F(EngineTest, RunUntilStopsWhenTheConditionHolds) {
  engine.start([] {
    systick_1ms();
    poll_forever();
  });
  // run_until returns at the seventh tick, long before the 100 ms budget.
  EXPECT_EQ(engine.run_until([] { return g_ticks >= 7; }, vb::ms(100)), RunState::Suspended);
  EXPECT_EQ(g_ticks, 7u);
  EXPECT_LT(board.now(), vb::ms(7) + vb::us(10));
  // Already true: nothing runs.
  const vb::Ticks t = board.now();
  EXPECT_EQ(engine.run_until([] { return true; }, vb::ms(100)), RunState::Suspended);
  EXPECT_EQ(board.now(), t);
}

struct HaltCase {
  const char* name;
  void (*entry)();
  EntryMode mode;
  HaltReason reason;
};

void masked_spin() {
  systick_1ms();
  __disable_irq();
  for (;;) __NOP();
}
void fault_spin() {
  for (;;) __NOP();
}
void spin_without_tick() {
  for (;;) __NOP();
}

TEST_F(EngineTest, EndlessNopLoopsHaltAndTimeRunsOn) {
  // Each case leads to a different halt reason: interrupts masked, spinning in handler mode, and
  // no interrupt source ever started.
  const HaltCase cases[] = {
      {"Error_Handler: interrupts masked", &masked_spin, EntryMode::Thread, HaltReason::MaskedSpin},
      {"fault handler", &fault_spin, EntryMode::Handler, HaltReason::HandlerSpin},
      {"interrupts on, SysTick never started", &spin_without_tick, EntryMode::Thread, HaltReason::NoInterrupt},
  };
  for (const auto& tc : cases) {
    vb::Board b;
    // A fresh board and engine for each case, so one case's halt does not carry into the next.
    Engine e(b, {&pk_host_attach, &tick});
    g_ticks = 0;
    e.start(tc.entry, tc.mode);
    EXPECT_EQ(e.run_for(vb::ms(50)), RunState::Halted) << tc.name;
    EXPECT_EQ(e.halt_reason(), tc.reason) << tc.name;
    // The halt is detected before the budget ends, yet board time still runs to the full budget,
    // and on through later budgets.
    EXPECT_LT(e.halted_at(), vb::ms(50)) << tc.name;
    EXPECT_GE(b.now(), vb::ms(50)) << tc.name;
    EXPECT_EQ(e.run_for(vb::ms(10)), RunState::Halted) << tc.name;
    EXPECT_GE(b.now(), vb::ms(60)) << tc.name;
    // masked_spin started SysTick, but with interrupts masked no tick is ever delivered.
    EXPECT_EQ(g_ticks, 0u) << tc.name;
  }
}

TEST_F(EngineTest, ATickHandlerThatSpinsHalts) {
  Engine e(board, {&pk_host_attach, [] {
                     for (;;) __NOP();
                   }});
  e.start([] {
    systick_1ms();
    poll_forever();
  });
  EXPECT_EQ(e.run_for(vb::ms(20)), RunState::Halted);
  EXPECT_EQ(e.halt_reason(), HaltReason::HandlerSpin);
  // The halt happened inside the tick handler, so the engine is still in handler mode.
  EXPECT_TRUE(e.in_handler());
}

TEST_F(EngineTest, ANopWaitThatTheTickEndsReturns) {
  // The NOP wait ends because ticks are delivered during the NOPs.
  EXPECT_EQ(engine.call(
                [] {
                  systick_1ms();
                  while (g_ticks < 20) __NOP();
                },
                vb::ms(100)),
            RunState::Returned);
  EXPECT_EQ(g_ticks, 20u);
}

TEST_F(EngineTest, ExceptionsOfTheEntryReachTheCaller) {
  engine.start([] {
    (void)rd(STK_VAL);
    throw std::runtime_error("entry failed");
  });
  // The entry's exception leaves run_for, and afterwards the engine counts the entry as returned.
  EXPECT_THROW(engine.run_for(vb::ms(1)), std::runtime_error);
  EXPECT_EQ(engine.state(), RunState::Returned);
}

TEST_F(EngineTest, StartAbandonsAnUnfinishedEntry) {
  engine.start(poll_forever);
  EXPECT_EQ(engine.run_for(vb::ms(1)), RunState::Suspended);
  // call replaces the suspended poll_forever entry and runs the new one until it returns.
  EXPECT_EQ(engine.call([] { systick_1ms(); while (g_ticks < 3) (void)rd(STK_VAL); }, vb::ms(10)),
            RunState::Returned);
  EXPECT_EQ(g_ticks, 3u);
}

}  // namespace
