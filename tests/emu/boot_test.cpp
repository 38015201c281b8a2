// The chip image from reset to its main loop: the peripheral registers that start-up leaves,
// checked against the reference manual's encodings, and the tick and first frame that follow.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "chip_support.h"

namespace pelkin::emu::test {
namespace {

class BootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto image = chip_image("pelkin.elf");
    if (!image) GTEST_FAIL() << "no chip image";
    run_ = std::make_unique<EmuBoard>(vb::BoardConfig{}, *image);
  }
  Emulator& emu() { return run_->emu; }
  vb::Board& board() { return run_->board; }

  std::unique_ptr<EmuBoard> run_;
};

struct RegisterCase {
  const char* name;
  uint32_t addr;
  uint32_t mask;
  uint32_t expected;
};

TEST_F(BootTest, StartUpLeavesClockPinsAndBusAsConfigured) {
  std::vector<uint32_t> mapr_writes;
  emu().bus().observe_writes([&](uint32_t addr, uint32_t value, unsigned) {
    if (addr == 0x40010004) mapr_writes.push_back(value);
  });
  emu().core().add_breakpoint(emu().address_of("Menu_Control_ReadGPIO"));
  const StopReason r = emu().run_to(vb::ms(500));
  ASSERT_EQ(r.kind, StopReason::Kind::Breakpoint) << "the main loop was not reached";

  // Encodings from RM0008; masks leave out read-only calibration and status fields that
  // start-up does not decide.
  const RegisterCase cases[] = {
      // HSION, HSIRDY, HSEON, HSERDY, PLLON, PLLRDY set; HSEBYP and CSSON clear.
      {"RCC_CR", 0x40021000, 0x030F0003, 0x03030003},
      // SW = SWS = PLL, AHB /1, APB1 /2, APB2 /1, PLLSRC = HSE undivided, PLLMUL = x9.
      {"RCC_CFGR", 0x40021004, 0xFFFFFFFF, 0x001D040A},
      // AFIO and ports A to D.
      {"RCC_APB2ENR", 0x40021018, 0xFFFFFFFF, 0x0000003D},
      // I2C1 and PWR.
      {"RCC_APB1ENR", 0x4002101C, 0xFFFFFFFF, 0x10200000},
      // Two wait states, prefetch enabled and running.
      {"FLASH_ACR", 0x40022000, 0x0000003F, 0x00000032},
      // PA6, PA7 input with pull (0x8), the rest floating inputs as after reset.
      {"GPIOA_CRL", 0x40010800, 0xFFFFFFFF, 0x88444444},
      {"GPIOA_ODR pull-ups", 0x4001080C, 0x000000C0, 0x000000C0},
      // PB0, PB1 input with pull; PB6, PB7 alternate-function open-drain 50 MHz (0xF).
      {"GPIOB_CRL", 0x40010C00, 0xFFFFFFFF, 0xFF444488},
      // PB10, PB11 input with pull.
      {"GPIOB_CRH", 0x40010C04, 0xFFFFFFFF, 0x44448844},
      {"GPIOB_ODR pull-ups", 0x40010C0C, 0x00000C03, 0x00000C03},
      // I2C1 on PB6/PB7: no remap.
      {"AFIO_MAPR I2C1_REMAP", 0x40010004, 0x00000002, 0x00000000},
      // PE on; SMBus, general call and clock stretching off.
      {"I2C1_CR1", 0x40005400, 0x000000C3, 0x00000001},
      // FREQ = 36 (MHz of PCLK1), no interrupts or DMA.
      {"I2C1_CR2", 0x40005404, 0x00000F3F, 0x00000024},
      // 7-bit addressing, own address 0, bit 14 kept at 1.
      {"I2C1_OAR1", 0x40005408, 0x0000C3FF, 0x00004000},
      // Fast mode, duty 2:1, CCR = 36 MHz / (3 x 400 kHz) = 30.
      {"I2C1_CCR", 0x4000541C, 0x0000CFFF, 0x0000801E},
      // 300 ns / 27.8 ns + 1.
      {"I2C1_TRISE", 0x40005420, 0x0000003F, 0x0000000B},
      // ENABLE, TICKINT, CLKSOURCE = HCLK.
      {"SYST_CSR", 0xE000E010, 0x00000007, 0x00000007},
      // 72 MHz / 1 kHz - 1.
      {"SYST_RVR", 0xE000E014, 0x00FFFFFF, 71999},
      // SysTick at the lowest priority, 15 << 4.
      {"SCB_SHPR3 SysTick", 0xE000ED20, 0xFF000000, 0xF0000000},
      // PRIGROUP = 3: all four priority bits pre-empt.
      {"SCB_AIRCR PRIGROUP", 0xE000ED0C, 0x00000700, 0x00000300},
      {"SCB_VTOR", 0xE000ED08, 0xFFFFFFFF, 0x00000000},
  };
  for (const RegisterCase& c : cases) {
    EXPECT_EQ(board().peek(c.addr) & c.mask, c.expected)
        << c.name << " reads " << std::hex << board().peek(c.addr);
  }
  // SWJ_CFG is write-only: look at what was written. 010 = JTAG off, serial-wire debug on.
  ASSERT_FALSE(mapr_writes.empty());
  EXPECT_EQ((mapr_writes.back() >> 24) & 7u, 2u);

  EXPECT_EQ(emu().read_u32("SystemCoreClock"), 72'000'000u);
  EXPECT_EQ(emu().read_u32("uwTickPrio"), 15u);
  EXPECT_EQ(emu().read_u32("uwTickFreq") & 0xFF, 1u);
  EXPECT_EQ(board().core_hz(), 72'000'000u);
}

TEST_F(BootTest, TickCountsMillisecondsBeforeAndAfterTheClockSwitch) {
  std::vector<uint64_t> entries;
  emu().core().add_probe(emu().address_of("SysTick_Handler"),
                         [&] { entries.push_back(emu().core().cycles()); });
  emu().run_to(vb::ms(300));
  ASSERT_FALSE(emu().fault()) << describe(*emu().fault(), &emu().image());
  // Before the switch the core runs from the 8 MHz HSI (8000 cycles a tick), after it at
  // 72 MHz (72000). An entry waits for the end of the block that runs when the tick comes due,
  // so single gaps may differ from the period by a few cycles, but they never drift.
  ASSERT_GT(entries.size(), 250u);
  const size_t n = entries.size();
  EXPECT_NEAR(static_cast<double>(entries[1] - entries[0]), 8000.0, 64.0);
  for (size_t i = n - 100; i < n; ++i) {
    EXPECT_NEAR(static_cast<double>(entries[i] - entries[i - 1]), 72000.0, 64.0) << "tick " << i;
  }
  EXPECT_NEAR(static_cast<double>(entries[n - 1] - entries[n - 101]), 100 * 72000.0, 64.0);
  // One count per millisecond across the switch: no tick lost or doubled.
  const uint32_t ticks = emu().read_u32("uwTick");
  EXPECT_GE(ticks, 299u);
  EXPECT_LE(ticks, 300u);
}

TEST_F(BootTest, FirstFrameStartsAfterTick50AndIsSixteenTransactions) {
  FrameStarts starts(emu());
  emu().run_to(vb::ms(120));
  ASSERT_FALSE(emu().fault()) << describe(*emu().fault(), &emu().image());
  ASSERT_FALSE(starts.starts().empty());
  EXPECT_EQ(starts.starts()[0].tick, 51u) << "start-up takes well under 50 ms";

  const std::vector<vb::PanelFrame> frames = board().take_frames();
  ASSERT_FALSE(frames.empty());
  const vb::Ticks first_frame_end = frames[0].time;
  int transactions = 0;
  int data_transactions = 0;
  bool in_transaction = false;
  int bytes = 0;
  for (const vb::BusEvent& e : board().bus_trace()) {
    if (e.begin > first_frame_end) break;
    EXPECT_GE(e.begin, vb::ms(51)) << "nothing goes to the panel before the first frame";
    switch (e.kind) {
      case vb::BusEvent::Kind::Start:
        ++transactions;
        in_transaction = true;
        bytes = 0;
        break;
      case vb::BusEvent::Kind::Address:
        EXPECT_EQ(e.value, 0x78) << "write to the panel at 0x3C";
        EXPECT_TRUE(e.ack);
        break;
      case vb::BusEvent::Kind::Data:
        EXPECT_TRUE(e.ack);
        ++bytes;
        break;
      case vb::BusEvent::Kind::Stop:
        EXPECT_TRUE(in_transaction);
        in_transaction = false;
        if (bytes == 1 + 128) ++data_transactions;  // control byte 0x40 and one page
        break;
      default:
        ADD_FAILURE() << "unexpected bus event " << vb::to_string(e.kind);
    }
  }
  EXPECT_EQ(transactions, 16);
  EXPECT_EQ(data_transactions, 4) << "four pages of 128 bytes";
}

}  // namespace
}  // namespace pelkin::emu::test
