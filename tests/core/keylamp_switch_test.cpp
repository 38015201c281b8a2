// The debounced switch on the virtual board's play button (PB1, to ground when pressed, pull-up
// set by the board's pin set-up). The test owns the tick: each pass runs at the exact tick its
// row names. A bounce is the contact changing between the two pin reads of one pass: the test
// stops the firmware right after the first read and flips the contact there.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keylamp.h"
#include "oled_keylamp_board.h"

namespace {

using pelkin::test::DriverBoard;

// The contact during one pass.
enum Contact : char {
  kReleased = 'R',
  kPressed = 'P',
  kBounce = 'B',  // pressed at the first read, released by the second
};

// One pass: the tick it runs at, the contact, and what the caller sees afterwards.
struct Pass {
  uint32_t tick;
  Contact contact;
  uint8_t result;
  uint32_t prev;   // Sw_PrevState
  uint32_t grand;  // Sw_GrandPrevState
  uint32_t stamp;  // tickprev
};

struct Scenario {
  const char* name;
  uint8_t active_level;
  uint32_t delay_before_init;  // Sw_FilterDelay found by GPIO_Switch_Init
  int64_t delay_after_init;    // written after GPIO_Switch_Init; -1 leaves it
  std::vector<Pass> passes;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class Switch : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override { dut_.pins_only(); }

  Pass run_pass(const Pass& row) {
    vb::Board& board = dut_.board();
    board.set_button(vb::Button::Play, row.contact != kReleased);
    uwTick = row.tick;
    uint8_t result = 0xEE;
    auto pass = [this, &result] { result = GPIO_Read_Swich(&sw_); };
    if (row.contact == kBounce) {
      pelkin::native::Engine& engine = dut_.engine();
      engine.start(pass);
      const uint64_t before = engine.register_accesses();
      EXPECT_EQ(engine.run_until([&] { return engine.register_accesses() > before; }, vb::ms(10)),
                pelkin::native::RunState::Suspended);
      board.set_button(vb::Button::Play, false);
      EXPECT_EQ(engine.run_for(vb::ms(10)), pelkin::native::RunState::Returned);
    } else {
      dut_.run(pass);
    }
    return {uwTick, row.contact, result, sw_.Sw_PrevState, sw_.Sw_GrandPrevState, sw_.tickprev};
  }

  DriverBoard dut_;
  GPIO_SwitchTypeDef sw_ = {};
};

TEST_P(Switch, PassByPass) {
  const Scenario& s = GetParam();
  sw_.Sw_FilterDelay = s.delay_before_init;
  ASSERT_EQ(GPIO_Switch_Init(&sw_, GPIOB, GPIO_PIN_1, s.active_level), HAL_OK);
  if (s.delay_after_init >= 0) sw_.Sw_FilterDelay = static_cast<uint32_t>(s.delay_after_init);

  for (const Pass& row : s.passes) {
    const Pass seen = run_pass(row);
    SCOPED_TRACE(testing::Message() << "pass at tick " << row.tick << " (" << char(row.contact)
                                    << ")");
    EXPECT_EQ(seen.tick, row.tick) << "the tick moved during the pass";
    EXPECT_EQ(int{seen.result}, int{row.result});
    EXPECT_EQ(seen.prev, row.prev);
    EXPECT_EQ(seen.grand, row.grand);
    EXPECT_EQ(seen.stamp, row.stamp);
  }
}

constexpr uint32_t kWrapStamp = 0xFFFFFFF0u;

INSTANTIATE_TEST_SUITE_P(
    Filter70, Switch,
    ::testing::Values(
        // The first press after start-up stamps and waits out the filter: 1 from 70 ms after
        // the stamp, when the pass before already saw the button down (no edge).
        Scenario{"FirstPressHeld100ms", 0, 70, -1,
                 {{1000, kReleased, 0, 0, 0, 0},
                  {1001, kPressed, 0, 1, 0, 1001},
                  {1002, kPressed, 0, 1, 1, 1001},
                  {1070, kPressed, 0, 1, 1, 1001},
                  {1071, kPressed, 1, 1, 1, 1001},
                  {1101, kPressed, 1, 1, 1, 1001},
                  {1102, kReleased, 0, 0, 1, 1001},
                  {1103, kReleased, 0, 0, 0, 1001}}},
        // A short first press leaves its stamp; a press 70 ms or more after it, however short,
        // is reported on its first pass with the pass before released: the press edge.
        Scenario{"LaterPressGivesEdgeOnFirstPass", 0, 70, -1,
                 {{1001, kPressed, 0, 1, 0, 1001},
                  {1030, kPressed, 0, 1, 1, 1001},
                  {1031, kReleased, 0, 0, 1, 1001},
                  {1071, kPressed, 1, 1, 0, 1001},
                  {1072, kPressed, 1, 1, 1, 1001},
                  {1073, kReleased, 0, 0, 1, 1001},
                  {90000, kPressed, 1, 1, 0, 1001}}},
        // A press 50 ms after the stamp waits until 70 ms have passed since the stamp, and by
        // then gives no edge.
        Scenario{"PressTooSoonAfterStamp", 0, 70, -1,
                 {{1001, kPressed, 0, 1, 0, 1001},
                  {1030, kReleased, 0, 0, 1, 1001},
                  {1051, kPressed, 0, 1, 0, 1001},
                  {1070, kPressed, 0, 1, 1, 1001},
                  {1071, kPressed, 1, 1, 1, 1001}}},
        // A bounce seen by the confirming read removes the stamp: the next active pass stamps
        // anew and the whole delay is waited out again; on a later press it costs the edge.
        Scenario{"FailedConfirmationClearsStamp", 0, 70, -1,
                 {{1001, kPressed, 0, 1, 0, 1001},
                  {1071, kBounce, 0, 1, 1, 0},
                  {1072, kPressed, 0, 1, 1, 1072},
                  {1141, kPressed, 0, 1, 1, 1072},
                  {1142, kPressed, 1, 1, 1, 1072},
                  {1143, kReleased, 0, 0, 1, 1072},
                  {1300, kBounce, 0, 1, 0, 0},
                  {1301, kPressed, 0, 1, 1, 1301}}},
        // Tick 0 is also "no stamp": a stamp taken then is taken again on the next pass.
        Scenario{"StampAtTickZero", 0, 70, -1,
                 {{0, kPressed, 0, 1, 0, 0},
                  {1, kPressed, 0, 1, 1, 1},
                  {70, kPressed, 0, 1, 1, 1},
                  {71, kPressed, 1, 1, 1, 1}}},
        // Elapsed time across the wrap of the 32-bit tick: 69 ms at 0x35, 70 ms at 0x36.
        Scenario{"AcrossTheWrap", 0, 70, -1,
                 {{kWrapStamp, kPressed, 0, 1, 0, kWrapStamp},
                  {0xFFFFFFFFu, kPressed, 0, 1, 1, kWrapStamp},
                  {0x35, kPressed, 0, 1, 1, kWrapStamp},
                  {0x36, kPressed, 1, 1, 1, kWrapStamp}}},
        // Active high: the released button, pulled up, is the active one.
        Scenario{"ActiveHigh", 1, 70, -1,
                 {{1000, kReleased, 0, 1, 0, 1000},
                  {1070, kReleased, 1, 1, 1, 1000},
                  {1071, kPressed, 0, 0, 1, 1000}}},
        // A level that no pin ever shows: never pressed, never stamped.
        Scenario{"ActiveLevel2", 2, 70, -1,
                 {{1000, kPressed, 0, 0, 0, 0},
                  {1100, kPressed, 0, 0, 0, 0},
                  {1200, kReleased, 0, 0, 0, 0}}},
        // Delay 0 after initialisation: every pass whose two reads agree on active returns 1,
        // the first press included, with its edge.
        Scenario{"FilterDelayZeroAfterInit", 0, 0, 0,
                 {{1000, kPressed, 1, 1, 0, 1000},
                  {1001, kPressed, 1, 1, 1, 1000},
                  {1002, kReleased, 0, 0, 1, 1000},
                  {1003, kPressed, 1, 1, 0, 1000},
                  {1004, kBounce, 0, 1, 1, 0}}},
        // A record without a delay gets 50 ms.
        Scenario{"DefaultDelay50", 0, 0, -1,
                 {{1001, kPressed, 0, 1, 0, 1001},
                  {1050, kPressed, 0, 1, 1, 1001},
                  {1051, kPressed, 1, 1, 1, 1001}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SwitchInit, BindsAndKeepsWhatItIsNotGiven) {
  struct Case {
    uint32_t delay_found;
    uint32_t delay_after;
  };
  for (const Case c : {Case{0, 50}, Case{70, 70}, Case{1, 1}}) {
    GPIO_SwitchTypeDef sw = {};
    sw.Sw_FilterDelay = c.delay_found;
    sw.Sw_PrevState = 1;
    sw.Sw_GrandPrevState = 1;
    sw.tickprev = 1234;
    ASSERT_EQ(GPIO_Switch_Init(&sw, GPIOA, GPIO_PIN_7, 0), HAL_OK);
    EXPECT_EQ(sw.Sw_Port, GPIOA);
    EXPECT_EQ(sw.Sw_Pin, uint32_t{GPIO_PIN_7});
    EXPECT_EQ(sw.Sw_ActiveLvl, 0);
    EXPECT_EQ(sw.Sw_FilterDelay, c.delay_after) << "found " << c.delay_found;
    EXPECT_EQ(sw.Sw_PrevState, 1u);
    EXPECT_EQ(sw.Sw_GrandPrevState, 1u);
    EXPECT_EQ(sw.tickprev, 1234u);
  }
}

TEST(SwitchInit, RefusesNullAndWritesNothing) {
  GPIO_SwitchTypeDef sw = {};
  sw.Sw_FilterDelay = 7;
  GPIO_SwitchTypeDef before;
  std::memcpy(&before, &sw, sizeof sw);
  EXPECT_EQ(GPIO_Switch_Init(&sw, nullptr, GPIO_PIN_1, 0), HAL_ERROR);
  EXPECT_EQ(std::memcmp(&before, &sw, sizeof sw), 0);
  EXPECT_EQ(GPIO_Switch_Init(nullptr, GPIOB, GPIO_PIN_1, 0), HAL_ERROR);
  // Reading a null record answers "not pressed" without touching a pin (no board is attached,
  // so any register access would stop the test).
  EXPECT_EQ(GPIO_Read_Swich(nullptr), 0);
}

}  // namespace
