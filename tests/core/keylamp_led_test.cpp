// The indicator LEDs on the virtual board's pins PC13 and PA1, set up as push-pull outputs.
// The test owns the tick and calls the time slice once per millisecond, as a main loop that
// comes back often enough would; the pin levels are read from the board.
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keylamp.h"
#include "oled_keylamp_board.h"

namespace {

using pelkin::test::DriverBoard;

constexpr vb::PinId kPinC13 = {'C', 13};
constexpr vb::PinId kPinA1 = {'A', 1};

// Lit milliseconds in each 15 ms of the pulse pattern, for brightness levels 0 to 15.
constexpr int kLitOf15[16] = {0, 0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 8, 9, 11, 13, 15};

// One 15 ms pattern at a brightness level: lit first, then dark.
std::string pattern(int level) {
  const int lit = kLitOf15[level];
  return std::string(static_cast<size_t>(lit), '#') + std::string(static_cast<size_t>(15 - lit), '.');
}

struct Led {
  GPIO_LEDTypeDef rec;
  vb::PinId pin;
};

class Leds : public ::testing::Test {
 protected:
  void SetUp() override {
    dut_.pins_only();
    dut_.run([] {
      GPIO_Clock_Enable(GPIOC);
      GPIO_Clock_Enable(GPIOA);
      GPIO_InitTypeDef out = {};
      out.Mode = GPIO_MODE_OUTPUT_PP;
      out.Speed = GPIO_SPEED_FREQ_LOW;
      out.Pin = GPIO_PIN_13;
      HAL_GPIO_Init(GPIOC, &out);
      out.Pin = GPIO_PIN_1;
      HAL_GPIO_Init(GPIOA, &out);
    });
  }

  bool high(vb::PinId pin) { return dut_.board().pin_level(pin); }
  bool lit(const Led& led) { return high(led.pin) == (led.rec.LED_ActiveLvl != 0); }

  // Calls the time slice of every LED once per tick from `from` to `to`, and returns for each
  // LED its appearance after each tick's calls: '#' lit, '.' dark.
  std::vector<std::string> slices(std::vector<Led*> leds, uint32_t from, uint32_t to) {
    std::vector<std::string> seen(leds.size());
    dut_.run(
        [&] {
          for (uint32_t t = from; t <= to; ++t) {
            uwTick = t;
            for (Led* led : leds) GPIO_LED_Dynamic_Handle(&led->rec);
            for (size_t i = 0; i < leds.size(); ++i) seen[i] += lit(*leds[i]) ? '#' : '.';
          }
        },
        vb::seconds(60));
    return seen;
  }

  DriverBoard dut_;
  Led c13_ = {{}, kPinC13};
  Led a1_ = {{}, kPinA1};
};

TEST_F(Leds, OnAndOffDriveTheActiveAndInactiveLevel) {
  enum Op { kInit, kOn, kOff };
  struct Case {
    uint8_t active_level;
    Op op;
    bool pin_high;
    GPIO_LEDStateTypeDef state;
  };
  const Case cases[] = {
      {0, kInit, true, LED_IS_OFF}, {0, kOn, false, LED_IS_ON}, {0, kOff, true, LED_IS_OFF},
      {1, kInit, false, LED_IS_OFF}, {1, kOn, true, LED_IS_ON}, {1, kOff, false, LED_IS_OFF},
      // Any non-zero level counts as "lit by a high pin".
      {2, kInit, false, LED_IS_OFF}, {2, kOn, true, LED_IS_ON}, {2, kOff, false, LED_IS_OFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "active level " << int{c.active_level} << ", op " << c.op);
    HAL_StatusTypeDef status = HAL_ERROR;
    GPIO_LEDTypeDef& led = c13_.rec;
    dut_.run([&] {
      GPIO_LED_Init(&led, GPIOC, GPIO_PIN_13, c.active_level);
      // Start from the opposite level, so that the operation has to drive the pin.
      HAL_GPIO_WritePin(GPIOC, GPIO_PIN_13, c.pin_high ? GPIO_PIN_RESET : GPIO_PIN_SET);
      switch (c.op) {
        case kInit: status = GPIO_LED_Init(&led, GPIOC, GPIO_PIN_13, c.active_level); break;
        case kOn: status = GPIO_LED_On(&led); break;
        case kOff: status = GPIO_LED_Off(&led); break;
      }
    });
    EXPECT_EQ(status, HAL_OK);
    EXPECT_EQ(high(kPinC13), c.pin_high);
    EXPECT_EQ(led.state, c.state);
  }
}

TEST_F(Leds, RefusedCallsTouchNoPin) {
  GPIO_LEDTypeDef unbound = {};
  auto with_state = [&unbound](GPIO_LEDStateTypeDef s) {
    unbound = {};
    unbound.state = s;
    unbound.LED_Period = 7;
  };
  std::vector<std::string> failures;
  const uint64_t accesses_before = dut_.engine().register_accesses();
  dut_.run([&] {
    auto check = [&](const char* what, bool ok) {
      if (!ok) failures.push_back(what);
    };
    // On and Off record the new state even without a port (it stops blinking and fading).
    with_state(LED_IS_BLINKING);
    check("On, no port", GPIO_LED_On(&unbound) == HAL_ERROR && unbound.state == LED_IS_ON);
    with_state(LED_IS_FADING);
    check("Off, no port", GPIO_LED_Off(&unbound) == HAL_ERROR && unbound.state == LED_IS_OFF);
    // Blink and fade starts need the port and change nothing without it.
    with_state(LED_IS_ON);
    check("Blink_Start, no port", GPIO_LED_Blink_Start(&unbound, 500) == HAL_ERROR &&
                                      unbound.state == LED_IS_ON && unbound.LED_Period == 7);
    check("Fading_Start, no port", GPIO_LED_Fading_Start(&unbound, 500) == HAL_ERROR &&
                                       unbound.state == LED_IS_ON && unbound.LED_Period == 7);
    check("Init, no port", GPIO_LED_Init(&unbound, nullptr, GPIO_PIN_13, 1) == HAL_ERROR &&
                               unbound.LED_Port == nullptr && unbound.LED_Pin == 0);
    with_state(LED_IS_BLINKING);
    GPIO_LED_Dynamic_Handle(&unbound);
    check("time slice, no port", unbound.tickprev == 0);
    // A null record.
    check("Init, null", GPIO_LED_Init(nullptr, GPIOC, GPIO_PIN_13, 1) == HAL_ERROR);
    check("On, null", GPIO_LED_On(nullptr) == HAL_ERROR);
    check("Off, null", GPIO_LED_Off(nullptr) == HAL_ERROR);
    check("Blink_Start, null", GPIO_LED_Blink_Start(nullptr, 500) == HAL_ERROR);
    check("Fading_Start, null", GPIO_LED_Fading_Start(nullptr, 500) == HAL_ERROR);
    GPIO_LED_Dynamic_Handle(nullptr);
  });
  EXPECT_TRUE(failures.empty()) << testing::PrintToString(failures);
  EXPECT_EQ(dut_.engine().register_accesses(), accesses_before);
}

TEST_F(Leds, BlinkTogglesOnceMoreThanThePeriodHasPassedAndOnStopsIt) {
  GPIO_LEDTypeDef& led = c13_.rec;
  dut_.run([&led] {
    GPIO_LED_Init(&led, GPIOC, GPIO_PIN_13, 0);
    GPIO_LED_Blink_Start(&led, 500);
  });
  const std::string seen = slices({&c13_}, 1, 2100)[0];
  std::vector<uint32_t> toggles;
  char before = '.';  // dark after GPIO_LED_Init
  for (size_t i = 0; i < seen.size(); ++i) {
    if (seen[i] != before) toggles.push_back(static_cast<uint32_t>(i + 1));
    before = seen[i];
  }
  EXPECT_EQ(toggles, (std::vector<uint32_t>{501, 1002, 1503, 2004}));
  EXPECT_EQ(seen[500], '#');
  EXPECT_EQ(led.state, LED_IS_BLINKING);

  // Dark since tick 2004; On lights it at once and blinking stops.
  dut_.run([&led] { GPIO_LED_On(&led); });
  EXPECT_TRUE(lit(c13_));
  EXPECT_EQ(slices({&c13_}, 2101, 3700)[0], std::string(1600, '#'));
  EXPECT_EQ(led.state, LED_IS_ON);
}

// Period 3000 ms: the ramp steps once more than 100 ms have passed, every 101 ms, so each
// brightness level holds long enough to show whole 15 ms patterns.
TEST_F(Leds, FadeRampsUpAndDownWithAPulsePatternAsTheSquareOfTheLevel) {
  GPIO_LEDTypeDef& led = c13_.rec;
  dut_.run([&led] {
    GPIO_LED_Init(&led, GPIOC, GPIO_PIN_13, 1);
    GPIO_LED_Fading_Start(&led, 3000);
  });
  // The level after each step: up to 15, down to 0, up again.
  const int kRamp[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                       14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1};
  constexpr uint32_t kStep = 101;
  const uint32_t end = kStep * 32 - 1;
  const std::string seen = slices({&c13_}, 1, end)[0];
  auto at = [&seen](uint32_t tick) { return seen[tick - 1]; };

  EXPECT_EQ(seen.substr(0, kStep - 1), std::string(kStep - 1, '.')) << "dark before the first step";
  for (size_t k = 0; k < std::size(kRamp); ++k) {
    const uint32_t first = kStep * static_cast<uint32_t>(k + 1);  // the step's own tick
    const uint32_t last = first + kStep - 1;
    SCOPED_TRACE(testing::Message() << "step " << k + 1 << " at tick " << first << ", level "
                                    << kRamp[k]);
    // Every whole 15 ms pattern (tick % 15 from 0 to 14) inside the level's time.
    for (uint32_t w = (first + 14) / 15 * 15; w + 14 <= last; w += 15) {
      std::string window;
      for (uint32_t t = w; t < w + 15; ++t) window += at(t);
      EXPECT_EQ(window, pattern(kRamp[k])) << "ticks " << w << " to " << w + 14;
    }
  }
}

// Two LEDs fading together share the one ramp: both show the same level, and each LED's step
// advances it, so it runs twice as fast.
TEST_F(Leds, TwoFadingLedsShareOneRamp) {
  dut_.run([this] {
    GPIO_LED_Init(&c13_.rec, GPIOC, GPIO_PIN_13, 1);
    GPIO_LED_Init(&a1_.rec, GPIOA, GPIO_PIN_1, 1);
    GPIO_LED_Fading_Start(&c13_.rec, 3000);
    GPIO_LED_Fading_Start(&a1_.rec, 3000);
  });
  // The level after both LEDs' steps of one tick.
  const int kRamp[] = {2, 4, 6, 8, 10, 12, 14, 14, 12, 10, 8, 6, 4, 2, 0, 2};
  constexpr uint32_t kStep = 101;
  const uint32_t end = kStep * 17 - 1;
  const std::vector<std::string> seen = slices({&c13_, &a1_}, 1, end);

  for (uint32_t t = 1; t <= end; ++t) {
    if (t % kStep == 0) continue;  // between the two LEDs' steps their levels differ
    ASSERT_EQ(seen[0][t - 1], seen[1][t - 1]) << "tick " << t;
  }
  for (size_t k = 0; k < std::size(kRamp); ++k) {
    const uint32_t first = kStep * static_cast<uint32_t>(k + 1) + 1;
    const uint32_t last = first + kStep - 2;
    SCOPED_TRACE(testing::Message() << "after step " << k + 1 << ", level " << kRamp[k]);
    for (uint32_t w = (first + 14) / 15 * 15; w + 14 <= last; w += 15) {
      EXPECT_EQ(seen[0].substr(w - 1, 15), pattern(kRamp[k])) << "ticks " << w << " to " << w + 14;
    }
  }
}

TEST(GpioClockEnable, SetsOnePortBitAndRefusesAnythingElse) {
  constexpr uint32_t kApb2enr = 0x40021018u;
  DriverBoard dut;
  struct Case {
    const char* name;
    GPIO_TypeDef* port;
    HAL_StatusTypeDef status;
    uint32_t bit;  // the APB2ENR bit it sets, 0 for none
  };
  const Case cases[] = {
      {"GPIOA", GPIOA, HAL_OK, 1u << 2},
      {"GPIOC", GPIOC, HAL_OK, 1u << 4},
      {"GPIOB", GPIOB, HAL_OK, 1u << 3},
      {"GPIOE", GPIOE, HAL_OK, 1u << 6},
      {"GPIOD", GPIOD, HAL_OK, 1u << 5},
      {"AFIO", reinterpret_cast<GPIO_TypeDef*>(AFIO), HAL_ERROR, 0},
      {"I2C1", reinterpret_cast<GPIO_TypeDef*>(I2C1), HAL_ERROR, 0},
      {"null", nullptr, HAL_ERROR, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t before = dut.board().peek(kApb2enr);
    HAL_StatusTypeDef status = HAL_BUSY;
    dut.run([&] { status = GPIO_Clock_Enable(c.port); });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(dut.board().peek(kApb2enr), before | c.bit);
    if (c.bit != 0) {
      EXPECT_EQ(before & c.bit, 0u) << "the case order must leave its bit clear";
    }
  }
}

}  // namespace
