// The player model: the position step, the range checks, the update period, and the buttons
// driving play, loop, theme, speed and winding.
//
// The model runs against the real switch filter and the platform's pin reads. The fixture
// stands at the register seam: it answers the GPIOA and GPIOB input data registers from
// button levels it holds, and it owns the tick, one pass of the main loop per millisecond.
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "menu_interface.h"
#include "pk_host.h"
#include "stm32f1xx_hal.h"

// The model flips the theme flag, which an image takes from its screen module.
int menu_white_theme = 0;

namespace {

constexpr uint32_t kGpioAIdr = 0x40010808u;
constexpr uint32_t kGpioBIdr = 0x40010C08u;
constexpr float kBase = 1.0f / 1000.0f;  // one update's share of the 10 s track at speed 1

enum class Button { Theme, Loop, Backward, Play, Forward, Speed };

struct PinOfButton {
  Button button;
  uint32_t idr;
  uint32_t mask;
};
constexpr PinOfButton kPins[] = {
    {Button::Theme, kGpioAIdr, 1u << 6},     {Button::Loop, kGpioAIdr, 1u << 7},
    {Button::Backward, kGpioBIdr, 1u << 0},  {Button::Play, kGpioBIdr, 1u << 1},
    {Button::Forward, kGpioBIdr, 1u << 10},  {Button::Speed, kGpioBIdr, 1u << 11},
};

class PlayerModel : public ::testing::Test {
 protected:
  void SetUp() override {
    static const PkHostOps ops = {&PlayerModel::read, &PlayerModel::write, &PlayerModel::nop,
                                  &PlayerModel::set_primask};
    pk_host_attach(&ops, this);
    uwTick = 0;
    std::memset(&player_, 0, sizeof player_);
    Menu_Control_Init(&player_);
  }
  void TearDown() override { pk_host_attach(nullptr, nullptr); }

  // Active low: a pressed button pulls its pin to 0.
  void press(Button b) { level(b) = false; }
  void release(Button b) { level(b) = true; }

  // One pass of the loop's player half at the current tick.
  void pass() {
    Menu_Control_ReadGPIO(&player_);
    Menu_Control_Music(&player_);
  }
  // `ms` milliseconds, one pass per millisecond.
  void run_ms(uint32_t ms) {
    for (uint32_t i = 0; i < ms; ++i) {
      uwTick = uwTick + 1;
      pass();
    }
  }
  // A press of `ms` milliseconds followed by a release and `gap` ms of released passes.
  void click(Button b, uint32_t ms = 30, uint32_t gap = 100) {
    press(b);
    run_ms(ms);
    release(b);
    run_ms(gap);
  }

  PlayerTypeDef player_;
  std::vector<uint32_t> idr_reads_;

 private:
  bool& level(Button b) {
    for (size_t i = 0; i < std::size(kPins); ++i) {
      if (kPins[i].button == b) return released_[i];
    }
    ADD_FAILURE() << "unknown button";
    return released_[0];
  }

  static uint32_t read(void* ctx, uint32_t addr, uint32_t size) {
    auto* self = static_cast<PlayerModel*>(ctx);
    EXPECT_EQ(size, 4u);
    if (addr != kGpioAIdr && addr != kGpioBIdr) {
      ADD_FAILURE() << "the player model read register 0x" << std::hex << addr;
      return 0;
    }
    self->idr_reads_.push_back(addr);
    uint32_t idr = 0xFFFFu;  // pull-ups: every released pin reads high
    for (size_t i = 0; i < std::size(kPins); ++i) {
      if (kPins[i].idr == addr && !self->released_[i]) idr &= ~kPins[i].mask;
    }
    return idr;
  }
  static void write(void*, uint32_t addr, uint32_t, uint32_t) {
    ADD_FAILURE() << "the player model wrote register 0x" << std::hex << addr;
  }
  static void nop(void*) {}
  static void set_primask(void*, uint32_t) {}

  bool released_[std::size(kPins)] = {true, true, true, true, true, true};
};

uint32_t flag_word(const PlayerTypeDef& p) {
  uint32_t w;
  std::memcpy(&w, &p, sizeof w);
  return w;
}

TEST_F(PlayerModel, InitBindsTheSixButtonsAndSetsNormalSpeed) {
  struct Case {
    const char* name;
    const GPIO_SwitchTypeDef* sw;
    GPIO_TypeDef* port;
    uint32_t pin;
  };
  const Case cases[] = {
      {"theme", &player_.SwTheme, GPIOA, 1u << 6},     {"play", &player_.SwPlay, GPIOB, 1u << 1},
      {"forward", &player_.SwForward, GPIOB, 1u << 10}, {"backward", &player_.SwBackward, GPIOB, 1u << 0},
      {"speed", &player_.SwSpeed, GPIOB, 1u << 11},     {"loop", &player_.SwLoop, GPIOA, 1u << 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.sw->Sw_Port, c.port);
    EXPECT_EQ(c.sw->Sw_Pin, c.pin);
    EXPECT_EQ(c.sw->Sw_ActiveLvl, 0u);
    EXPECT_EQ(c.sw->Sw_FilterDelay, 70u);
    EXPECT_EQ(c.sw->Sw_PrevState, 0u);
    EXPECT_EQ(c.sw->Sw_GrandPrevState, 0u);
    EXPECT_EQ(c.sw->tickprev, 0u);
  }
  EXPECT_EQ(player_.speed, 1.0f);
  EXPECT_EQ(player_.currenttime, 0.0f);
  EXPECT_EQ(flag_word(player_), 0u);
  EXPECT_TRUE(idr_reads_.empty()) << "initialisation reads no pin";
}

TEST_F(PlayerModel, FlagsArePackedFromBitZeroOfTheFirstWord) {
  std::memset(&player_, 0, sizeof player_);
  player_.play = 1;
  EXPECT_EQ(flag_word(player_), 1u << 0);
  player_.play = 0;
  player_.loop = 1;
  EXPECT_EQ(flag_word(player_), 1u << 1);
  player_.loop = 0;
  player_.pressed_start = 1;
  EXPECT_EQ(flag_word(player_), 1u << 2);
  player_.pressed_start = 0;
  player_.pressed_forward = 1;
  EXPECT_EQ(flag_word(player_), 1u << 3);
  player_.pressed_forward = 0;
  player_.pressed_backward = 1;
  EXPECT_EQ(flag_word(player_), 1u << 4);
}

TEST_F(PlayerModel, EachUpdateAddsTheStepOfTheTable) {
  struct Case {
    const char* name;
    bool play, forward, backward;
    float speed, from, step;
  };
  const Case cases[] = {
      {"stopped", false, false, false, 1.0f, 0.5f, 0.0f},
      {"playing at 1.0", true, false, false, 1.0f, 0.5f, kBase},
      {"playing at 1.5", true, false, false, 1.5f, 0.5f, 1.5f * kBase},
      {"playing at 0.5", true, false, false, 0.5f, 0.5f, 0.5f * kBase},
      {"forward while stopped", false, true, false, 1.0f, 0.5f, 2 * kBase},
      {"forward while playing at 1.5", true, true, false, 1.5f, 0.5f, 2 * kBase},
      {"backward while stopped", false, false, true, 1.0f, 0.5f, -kBase},
      {"backward while playing at 2.0", true, false, true, 2.0f, 0.5f, -kBase},
      {"backward while playing at the start", true, false, true, 2.0f, 0.0f, kBase},
      {"backward while stopped at the start", false, false, true, 1.0f, 0.0f, 0.0f},
      {"both while playing at 1.5", true, true, true, 1.5f, 0.5f, kBase},
      {"both while stopped", false, true, true, 1.5f, 0.5f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    player_.play = c.play;
    player_.pressed_forward = c.forward;
    player_.pressed_backward = c.backward;
    player_.speed = c.speed;
    player_.currenttime = c.from;
    uwTick = uwTick + 11;
    Menu_Control_Music(&player_);
    EXPECT_FLOAT_EQ(sim_music_step, c.step);
    EXPECT_FLOAT_EQ(player_.currenttime, c.from + c.step);
    EXPECT_EQ(player_.play, c.play ? 1u : 0u) << "winding never starts or stops playback";
  }
}

TEST_F(PlayerModel, PositionIsBroughtBackIntoTheTrackFirst) {
  struct Case {
    const char* name;
    float from;
    bool loop, play;
    float to;
    bool play_after;
  };
  const float past_end = std::nextafter(1.0f, 2.0f);
  const float before_start = -kBase / 2;
  const Case cases[] = {
      {"past the end, loop off: stops at the start", past_end, false, true, 0.0f, false},
      {"past the end, loop on: plays on from the start", past_end, true, true, 0.0f, true},
      {"exactly at the end stays", 1.0f, false, true, 1.0f, true},
      {"not a number goes to the start", std::nanf(""), false, true, 0.0f, false},
      {"before the start, loop off: start", before_start, false, true, 0.0f, true},
      {"before the start, loop on: end", before_start, true, false, 1.0f, false},
      {"exactly at the start stays", 0.0f, true, false, 0.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    player_.currenttime = c.from;
    player_.loop = c.loop;
    player_.play = c.play;
    Menu_Control_Music(&player_);  // tick 0: the range check only, no update
    EXPECT_EQ(player_.currenttime, c.to);
    EXPECT_EQ(player_.play, c.play_after ? 1u : 0u);
  }
}

TEST_F(PlayerModel, PositionMovesOnlyWhenMoreThanTenMsHavePassed) {
  player_.play = 1;
  struct Step {
    uint32_t tick;
    float position;
  };
  const Step steps[] = {{10, 0.0f}, {11, kBase}, {21, kBase}, {22, 2 * kBase}, {40, 3 * kBase}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.tick);
    uwTick = s.tick;
    Menu_Control_Music(&player_);
    EXPECT_FLOAT_EQ(player_.currenttime, s.position);
  }
}

TEST_F(PlayerModel, UpdatePeriodHoldsAcrossTheWrapOfTheTick) {
  player_.play = 1;
  uwTick = 0xFFFFFFF8u;
  Menu_Control_Music(&player_);
  EXPECT_FLOAT_EQ(player_.currenttime, kBase);
  uwTick = 2;  // 10 ms later
  Menu_Control_Music(&player_);
  EXPECT_FLOAT_EQ(player_.currenttime, kBase);
  uwTick = 3;  // 11 ms later
  Menu_Control_Music(&player_);
  EXPECT_FLOAT_EQ(player_.currenttime, 2 * kBase);
}

TEST_F(PlayerModel, FirstPlayPressOnlyArmsTheButtonTheNextOneStarts) {
  uwTick = 1000;
  press(Button::Play);
  run_ms(60);
  EXPECT_EQ(player_.pressed_start, 0u) << "still inside the 70 ms filter";
  run_ms(40);
  EXPECT_EQ(player_.pressed_start, 1u) << "reported once the filter has passed";
  EXPECT_EQ(player_.play, 0u) << "the first press after start-up gives no edge";
  release(Button::Play);
  run_ms(1);
  EXPECT_EQ(player_.pressed_start, 0u);
  run_ms(200);
  EXPECT_EQ(player_.currenttime, 0.0f);

  press(Button::Play);
  run_ms(1);
  EXPECT_EQ(player_.play, 1u) << "the next press starts playback on its first pass";
  EXPECT_EQ(player_.pressed_start, 1u);
}

// Theme, loop and play flip on a press edge only: not on the first press after start-up, once
// on the first pass of a later press, never while held.
TEST_F(PlayerModel, ToggleButtonsFlipOncePerPress) {
  struct Case {
    const char* name;
    Button button;
    int (*value)(const PlayerTypeDef&);
  };
  const Case cases[] = {
      {"theme", Button::Theme, [](const PlayerTypeDef&) { return menu_white_theme; }},
      {"loop", Button::Loop, [](const PlayerTypeDef& p) { return static_cast<int>(p.loop); }},
      {"play", Button::Play, [](const PlayerTypeDef& p) { return static_cast<int>(p.play); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    menu_white_theme = 0;
    uwTick = 1000;
    click(c.button, 100);
    EXPECT_EQ(c.value(player_), 0);

    press(c.button);
    run_ms(1);
    EXPECT_EQ(c.value(player_), 1) << "flipped on the first pass of the press";
    run_ms(500);
    EXPECT_EQ(c.value(player_), 1) << "holding flips nothing more";
    release(c.button);
    run_ms(50);
    click(c.button, 5);
    EXPECT_EQ(c.value(player_), 0) << "the next press flips back, however short";
  }
}

TEST_F(PlayerModel, SpeedButtonStepsThroughTheCycle) {
  uwTick = 1000;
  click(Button::Speed, 100);
  EXPECT_EQ(player_.speed, 1.0f) << "the first press after start-up gives no edge";

  const float cycle[] = {1.5f, 2.0f, 0.5f, 1.0f, 1.5f};
  for (float expected : cycle) {
    SCOPED_TRACE(expected);
    press(Button::Speed);
    run_ms(1);
    EXPECT_EQ(player_.speed, expected);
    run_ms(700);
    EXPECT_EQ(player_.speed, expected) << "holding the button changes nothing";
    release(Button::Speed);
    run_ms(20);
  }
}

TEST_F(PlayerModel, SpeedAboveTheCycleFallsBackWhileTheButtonIsReported) {
  uwTick = 1000;
  click(Button::Speed, 100);
  press(Button::Speed);
  run_ms(1);
  ASSERT_EQ(player_.speed, 1.5f);

  player_.speed = 3.0f;  // held, no edge: the check alone applies
  run_ms(1);
  EXPECT_EQ(player_.speed, 0.5f);

  release(Button::Speed);
  run_ms(1);
  player_.speed = 3.0f;
  run_ms(5);
  EXPECT_EQ(player_.speed, 3.0f) << "nothing is checked while the button is released";
}

TEST_F(PlayerModel, HeldWindingButtonsMoveThePosition) {
  struct Case {
    const char* name;
    Button button;
    bool playing;
    float per_update;
  };
  const Case cases[] = {
      {"forward while stopped", Button::Forward, false, 2 * kBase},
      {"forward while playing at 1.5", Button::Forward, true, 2 * kBase},
      {"backward while stopped", Button::Backward, false, -kBase},
      {"backward while playing at 1.5", Button::Backward, true, -kBase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    uwTick = 1000;
    click(c.button, 100);  // arms the switch
    player_.play = c.playing;
    player_.speed = 1.5f;
    player_.currenttime = 0.5f;

    press(c.button);
    run_ms(1);
    const unsigned held = c.button == Button::Forward ? player_.pressed_forward : player_.pressed_backward;
    EXPECT_EQ(held, 1u);
    const float start = player_.currenttime;
    run_ms(110);  // ten updates, each more than 10 ms after the last
    EXPECT_NEAR(player_.currenttime - start, 10 * c.per_update, kBase / 100);
    EXPECT_EQ(player_.play, c.playing ? 1u : 0u);

    release(c.button);
    run_ms(1);
    const float after = player_.currenttime;
    run_ms(110);
    EXPECT_NEAR(player_.currenttime - after, c.playing ? 10 * 1.5f * kBase : 0.0f, kBase / 100)
        << "the normal step returns on release";
  }
}

TEST_F(PlayerModel, EachButtonIsReadOncePerPassLoopBeforeSpeed) {
  uwTick = 1000;
  pass();
  // Released buttons take one pin read each: theme, play, forward, backward, loop, speed.
  const std::vector<uint32_t> expected = {kGpioAIdr, kGpioBIdr, kGpioBIdr,
                                          kGpioBIdr, kGpioAIdr, kGpioBIdr};
  EXPECT_EQ(idr_reads_, expected);
}

}  // namespace
