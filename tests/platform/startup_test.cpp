// The firmware's own start-up on the virtual board: the PC image of the whole firmware, loaded
// afresh for each test, its board set-up functions called by name in the order main calls them,
// and the board's registers and models observed.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "native/engine.h"
#include "native/firmware_image.h"
#include "stm32f1xx_hal.h"
#include "vb/board.h"

namespace {

using pelkin::native::EntryMode;
using pelkin::native::FirmwareImage;
using pelkin::native::HaltReason;
using pelkin::native::RunState;

constexpr uint32_t kGpioA = 0x40010800u, kGpioB = 0x40010C00u;
constexpr uint32_t kRccAPB2ENR = 0x40021018u, kRccAPB1ENR = 0x4002101Cu, kRccCFGR = 0x40021004u;
constexpr uint32_t kFlashACR = 0x40022000u;
constexpr uint32_t kI2c1 = 0x40005400u;
constexpr uint32_t kStkCTRL = 0xE000E010u, kStkLOAD = 0xE000E014u;
constexpr uint32_t kScbAIRCR = 0xE000ED0Cu;

vb::BoardConfig quiet(vb::BoardConfig config) {
  config.log_diagnostics = false;
  return config;
}

class Firmware {
 public:
  explicit Firmware(vb::BoardConfig config = {})
      : image_(PELKIN_FW_IMAGE), board_(quiet(config)), engine_(board_, image_.hooks()) {}

  vb::Board& board() { return board_; }
  pelkin::native::Engine& engine() { return engine_; }

  template <class T>
  T& var(const char* name) {
    return *image_.data<T>(name);
  }
  template <class Fn>
  Fn* fn(const char* name) {
    return image_.function<Fn>(name);
  }

  // Calls a void function of the firmware by name; expects it to return.
  void call(const char* name, vb::Ticks budget = vb::seconds(1)) {
    auto* f = fn<void()>(name);
    EXPECT_EQ(engine_.call([f] { f(); }, budget), RunState::Returned) << name;
  }

  // main's board set-up, each step in turn.
  void start_up() {
    for (const char* step : {"HAL_Init", "SystemClock_Config", "MX_GPIO_Init", "MX_I2C1_Init"}) {
      call(step);
    }
  }

  // Lets the firmware spin with the tick running until the board's time has moved on.
  void idle(vb::Ticks duration) {
    auto* nop = fn<void()>("__NOP");
    const vb::Ticks until = board_.now() + duration;
    vb::Board* b = &board_;
    engine_.call([nop, b, until] { while (b->now() < until) nop(); }, duration + vb::ms(1));
  }

  // The register block of the firmware's own copy of a port, for calls into the image.
  GPIO_TypeDef* port(uint32_t base) {
    return static_cast<GPIO_TypeDef*>(fn<void*(uint32_t)>("pk_host_block")(base));
  }

  uint32_t reg(uint32_t addr) const { return board_.peek(addr); }
  uint32_t pin_config(uint32_t port_base, uint32_t pin) const {
    const uint32_t cr = reg(port_base + (pin < 8 ? 0x00u : 0x04u));
    return (cr >> (4 * (pin % 8))) & 0xFu;
  }
  double ms() const { return vb::to_ms(board_.now()); }
  uint32_t tick() { return var<volatile uint32_t>("uwTick"); }

 private:
  FirmwareImage image_;
  vb::Board board_;
  pelkin::native::Engine engine_;
};

TEST(StartUpTest, TickPriorityAndClockTreeStepByStep) {
  Firmware fw;
  EXPECT_EQ(fw.var<uint32_t>("uwTickPrio"), 16u);
  EXPECT_EQ(fw.var<uint32_t>("SystemCoreClock"), 8000000u);

  fw.call("HAL_Init");
  EXPECT_EQ(fw.var<uint32_t>("uwTickPrio"), 15u);
  EXPECT_EQ(fw.reg(kStkLOAD), 7999u);
  EXPECT_EQ(fw.reg(kStkCTRL) & 7u, 7u);  // HCLK, interrupt, enabled
  EXPECT_EQ(fw.board().systick_priority(), 0xF0u);
  EXPECT_EQ(fw.board().prigroup(), 3u);  // four bits of pre-emption priority, no sub-priority
  EXPECT_NE(fw.reg(kFlashACR) & (1u << 4), 0u);  // prefetch buffer
  // HAL_MspInit: alternate-function I/O and power control clocked.
  EXPECT_NE(fw.reg(kRccAPB2ENR) & (1u << 0), 0u);
  EXPECT_NE(fw.reg(kRccAPB1ENR) & (1u << 28), 0u);

  fw.idle(vb::ms(10));
  EXPECT_NEAR(fw.tick(), fw.ms(), 1.0) << "1 ms tick at 8 MHz";

  const uint32_t before = fw.tick();
  const double before_ms = fw.ms();
  fw.call("SystemClock_Config");
  EXPECT_EQ(fw.var<uint32_t>("SystemCoreClock"), 72000000u);
  EXPECT_EQ(fw.board().core_hz(), 72000000u);
  EXPECT_EQ(fw.board().pclk1_hz(), 36000000u);
  EXPECT_EQ(fw.board().pclk2_hz(), 72000000u);
  EXPECT_EQ(fw.reg(kStkLOAD), 71999u);
  EXPECT_EQ(fw.board().systick_priority(), 0xF0u);
  EXPECT_EQ(fw.reg(kFlashACR) & 7u, 2u);
  // The switch took the crystal's start-up time, and the tick counted it, no more.
  EXPECT_NEAR(fw.tick() - before, fw.ms() - before_ms, 1.0);

  fw.idle(vb::ms(20));
  EXPECT_NEAR(fw.tick(), fw.ms(), 1.0) << "1 ms tick at 72 MHz";
  EXPECT_EQ(fw.board().count(vb::DiagKind::RuleBroken), 0u);
}

TEST(StartUpTest, WithoutTheCrystalTheFirmwareStopsInErrorHandler) {
  vb::BoardConfig config;
  config.crystal_present = false;
  Firmware fw(config);
  auto* entry = fw.fn<int()>("main");
  fw.engine().start([entry] { entry(); });
  EXPECT_EQ(fw.engine().run_for(vb::seconds(1)), RunState::Halted);
  EXPECT_EQ(fw.engine().halt_reason(), HaltReason::MaskedSpin);
  EXPECT_TRUE(fw.engine().primask());
  // The tick stopped when Error_Handler masked it: right after the 100 ms crystal timeout. The
  // engine recognises the halt some thousands of NOPs later.
  const uint32_t tick = fw.tick();
  EXPECT_GT(tick, 100u);
  EXPECT_LE(tick, 103u);
  EXPECT_EQ(fw.board().sysclk_hz(), 8000000u);

  fw.engine().run_for(vb::ms(500));
  EXPECT_EQ(fw.tick(), tick) << "the tick is masked with everything else";
  EXPECT_TRUE(fw.board().bus_trace().empty());
  EXPECT_EQ(fw.board().frame_count(), 0u);
}

TEST(StartUpTest, ButtonPinsReadOneReleasedAndZeroPressed) {
  Firmware fw;
  fw.start_up();
  // Port clocks C, D, A and B.
  EXPECT_EQ(fw.reg(kRccAPB2ENR) & 0x3Cu, 0x3Cu);
  auto* read = fw.fn<GPIO_PinState(GPIO_TypeDef*, uint16_t)>("HAL_GPIO_ReadPin");
  for (vb::Button b : vb::kAllButtons) {
    SCOPED_TRACE(vb::to_string(b));
    const vb::PinId pin = vb::button_pin(b);
    GPIO_TypeDef* port = fw.port(pin.port == 'A' ? kGpioA : kGpioB);
    const uint16_t mask = static_cast<uint16_t>(1u << pin.pin);
    GPIO_PinState level = GPIO_PIN_RESET;
    auto sample = [&] {
      fw.engine().call([&] { level = read(port, mask); }, vb::ms(1));
      return level;
    };
    EXPECT_EQ(sample(), GPIO_PIN_SET) << "released";
    fw.board().press(b);
    EXPECT_EQ(sample(), GPIO_PIN_RESET) << "pressed";
    fw.board().release(b);
    EXPECT_EQ(sample(), GPIO_PIN_SET) << "released again";
  }
}

// The panel driver's answer to a failed page, repeated: the bus comes back as set up, and the
// button pins that share port B are not disturbed.
TEST(StartUpTest, BusComesBackAfterEachDeInitAndInit) {
  Firmware fw;
  fw.start_up();
  auto& hi2c1 = fw.var<I2C_HandleTypeDef>("hi2c1");
  auto* deinit = fw.fn<HAL_StatusTypeDef(I2C_HandleTypeDef*)>("HAL_I2C_DeInit");
  auto* init = fw.fn<HAL_StatusTypeDef(I2C_HandleTypeDef*)>("HAL_I2C_Init");
  auto* write = fw.fn<HAL_StatusTypeDef(I2C_HandleTypeDef*, uint16_t, uint16_t, uint16_t,
                                        uint8_t*, uint16_t, uint32_t)>("HAL_I2C_Mem_Write");
  const uint32_t button_fields_crl = 0xFFu, button_fields_crh = 0xFF00u, button_odr = 0x0C03u;
  const uint32_t crl = fw.reg(kGpioB) & button_fields_crl, crh = fw.reg(kGpioB + 4) & button_fields_crh;
  const uint32_t odr = fw.reg(kGpioB + 0x0C) & button_odr;

  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    HAL_StatusTypeDef status = HAL_ERROR;
    fw.engine().call([&] { status = deinit(&hi2c1); }, vb::ms(10));
    EXPECT_EQ(status, HAL_OK);
    EXPECT_EQ(hi2c1.State, HAL_I2C_STATE_RESET);
    EXPECT_EQ(fw.reg(kRccAPB1ENR) & (1u << 21), 0u) << "I2C1 clock off";
    EXPECT_NE(fw.reg(kRccAPB2ENR) & (1u << 3), 0u) << "port B clock stays on";
    EXPECT_EQ(fw.pin_config(kGpioB, 6), 0x4u);
    EXPECT_EQ(fw.pin_config(kGpioB, 7), 0x4u);

    fw.engine().call([&] { status = init(&hi2c1); }, vb::ms(10));
    EXPECT_EQ(status, HAL_OK);
    EXPECT_EQ(fw.pin_config(kGpioB, 6), 0xFu);  // alternate-function open-drain, 50 MHz
    EXPECT_EQ(fw.pin_config(kGpioB, 7), 0xFu);
    EXPECT_EQ(fw.reg(kI2c1 + 0x04) & 0x3Fu, 36u);  // FREQ: PCLK1 in MHz
    EXPECT_EQ(fw.reg(kI2c1 + 0x1C), 0x801Eu);      // fast mode, 36 MHz / (3 x 30) = 400 kHz
    EXPECT_EQ(fw.reg(kI2c1 + 0x20), 11u);          // 300 ns / 27.8 ns + 1
    EXPECT_EQ(fw.reg(kI2c1 + 0x08), 0x4000u);      // own address 0, 7-bit, bit 14 kept at 1
    EXPECT_NE(fw.reg(kI2c1) & 1u, 0u);             // PE
    EXPECT_EQ(fw.reg(kGpioB) & button_fields_crl, crl);
    EXPECT_EQ(fw.reg(kGpioB + 4) & button_fields_crh, crh);
    EXPECT_EQ(fw.reg(kGpioB + 0x0C) & button_odr, odr);

    // And it carries a transfer to the panel at 400 kHz.
    fw.board().take_bus_trace();
    uint8_t cmd = 0xAF;
    fw.engine().call([&] { status = write(&hi2c1, 0x78, 0x00, I2C_MEMADD_SIZE_8BIT, &cmd, 1, 256); },
                     vb::ms(10));
    EXPECT_EQ(status, HAL_OK);
    fw.idle(vb::us(20));  // the STOP condition takes one more SCL period
    const auto trace = fw.board().take_bus_trace();
    ASSERT_EQ(trace.size(), 5u);
    EXPECT_EQ(trace[1].end - trace[1].begin, vb::us(45) / 2);  // 9 bits of 2.5 us
  }
  EXPECT_EQ(fw.board().count(vb::DiagKind::RuleBroken), 0u);
}

TEST(StartUpTest, ExceptionHandlersReturnOrStay) {
  struct Case {
    const char* name;
    bool returns;
  };
  const Case cases[] = {
      {"SVC_Handler", true},       {"DebugMon_Handler", true},   {"PendSV_Handler", true},
      {"NMI_Handler", false},      {"HardFault_Handler", false}, {"MemManage_Handler", false},
      {"BusFault_Handler", false}, {"UsageFault_Handler", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Firmware fw;
    fw.start_up();
    auto* handler = fw.fn<void()>(c.name);
    const uint32_t tick = fw.tick();
    const RunState state =
        fw.engine().call([handler] { handler(); }, vb::seconds(1), EntryMode::Handler);
    if (c.returns) {
      EXPECT_EQ(state, RunState::Returned);
      EXPECT_EQ(fw.tick(), tick);
    } else {
      EXPECT_EQ(state, RunState::Halted);
      EXPECT_EQ(fw.engine().halt_reason(), HaltReason::HandlerSpin);
    }
  }
}

TEST(StartUpTest, TickHandlerCountsOneMillisecond) {
  Firmware fw;
  auto* handler = fw.fn<void()>("SysTick_Handler");
  fw.engine().call([handler] { handler(); }, vb::ms(1), EntryMode::Handler);
  EXPECT_EQ(fw.tick(), 1u);
}

// main itself: the board set-up, then the loop, which draws its first frame after 50 ms.
TEST(StartUpTest, MainStartsTheBoardAndRuns) {
  Firmware fw;
  auto* entry = fw.fn<int()>("main");
  fw.engine().start([entry] { entry(); });
  EXPECT_EQ(fw.engine().run_for(vb::ms(200)), RunState::Suspended);
  EXPECT_EQ(fw.var<uint32_t>("SystemCoreClock"), 72000000u);
  EXPECT_NEAR(fw.tick(), 200.0, 1.0);
  EXPECT_GE(fw.board().frame_count(), 1u);
  EXPECT_EQ(fw.board().count(vb::DiagKind::RuleBroken), 0u);
}

}  // namespace
