// The I2C master on the virtual bus: the shape and pace of one memory write, every way it can
// fail and what the handle looks like afterwards, the bus timing from PCLK1, and the recovery
// of a stuck bus inside HAL_I2C_Init.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform_board.h"

namespace {

using pelkin::test::PlatformBoard;
using Kind = vb::BusEvent::Kind;
namespace addr = pelkin::test::addr;

constexpr uint16_t kPanel = 0x78;  // 0x3C, write direction
constexpr vb::Ticks kByteTime = 9 * vb::us(5) / 2;  // nine SCL periods of 2.5 us

// A device that records the bytes written to it and acknowledges everything.
class Recorder : public vb::I2cDevice {
 public:
  bool start(bool read) override { return !read; }
  bool write(uint8_t byte) override {
    bytes.push_back(byte);
    return true;
  }
  void stop() override {}
  std::vector<uint8_t> bytes;
};

std::string describe(const std::vector<vb::BusEvent>& trace) {
  std::string s;
  for (const vb::BusEvent& e : trace) {
    s += vb::to_string(e.kind);
    if (e.kind == Kind::Address || e.kind == Kind::Data) {
      s += "(" + std::to_string(e.value) + (e.ack ? "" : " nack") + ")";
    }
    s += " ";
  }
  return s;
}

class I2cTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pb_.start_up();
    pb_.board().take_bus_trace();
  }

  // One memory write from the firmware's stack; records the tick count it took.
  HAL_StatusTypeDef write(uint16_t dev, uint16_t mem, uint16_t mem_size, std::vector<uint8_t> data,
                          uint32_t timeout = 100) {
    HAL_StatusTypeDef status = HAL_ERROR;
    pb_.run([&] {
      const uint32_t t0 = HAL_GetTick();
      status = HAL_I2C_Mem_Write(&hi2c1, dev, mem, mem_size, data.data(),
                                 static_cast<uint16_t>(data.size()), timeout);
      ticks_ = HAL_GetTick() - t0;
      // The call returns once STOP is requested; the condition takes one more SCL period.
      for (int i = 0; i < 1000; ++i) __NOP();
    });
    return status;
  }

  void expect_ready(const char* after) {
    EXPECT_EQ(hi2c1.State, HAL_I2C_STATE_READY) << after;
    EXPECT_EQ(hi2c1.Lock, HAL_UNLOCKED) << after;
  }

  // What the panel driver does after a failed page.
  void reinit() {
    pb_.run([] {
      (void)HAL_I2C_DeInit(&hi2c1);
      EXPECT_EQ(HAL_I2C_Init(&hi2c1), HAL_OK);
    });
  }

  PlatformBoard pb_;
  uint32_t ticks_ = 0;
};

TEST_F(I2cTest, MemoryWriteIsOneTransactionAt400kHz) {
  std::vector<uint8_t> page(128);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(write(kPanel, 0x40, I2C_MEMADD_SIZE_8BIT, page), HAL_OK);
  expect_ready("after a good transfer");
  EXPECT_EQ(hi2c1.ErrorCode, HAL_I2C_ERROR_NONE);

  const std::vector<vb::BusEvent> trace = pb_.board().take_bus_trace();
  ASSERT_EQ(trace.size(), 1u + 1u + 1u + 128u + 1u) << describe(trace);
  EXPECT_EQ(trace.front().kind, Kind::Start);
  EXPECT_EQ(trace[1].kind, Kind::Address);
  EXPECT_EQ(trace[1].value, kPanel);
  EXPECT_EQ(trace[2].value, 0x40);
  for (size_t i = 0; i < page.size(); ++i) {
    EXPECT_EQ(trace[3 + i].kind, Kind::Data);
    EXPECT_EQ(trace[3 + i].value, page[i]) << "byte " << i;
  }
  EXPECT_EQ(trace.back().kind, Kind::Stop);
  for (size_t i = 1; i + 1 < trace.size(); ++i) {
    EXPECT_TRUE(trace[i].ack) << "byte " << i;
    EXPECT_EQ(trace[i].end - trace[i].begin, kByteTime) << "byte " << i;
  }
  // 130 bytes of nine bit times at 400 kHz, START and STOP, and the polling between bytes.
  const double ms = vb::to_ms(trace.back().end - trace.front().begin);
  EXPECT_GE(ms, 2.925);
  EXPECT_LT(ms, 3.0);
}

TEST_F(I2cTest, SixteenBitMemoryAddressGoesHighByteFirst) {
  Recorder eeprom;
  pb_.board().attach_device(0x50, eeprom);
  EXPECT_EQ(write(0xA0, 0x1234, I2C_MEMADD_SIZE_16BIT, {0xAB, 0xCD}), HAL_OK);
  EXPECT_EQ(eeprom.bytes, (std::vector<uint8_t>{0x12, 0x34, 0xAB, 0xCD}));
  pb_.board().detach_device(0x50);
}

// A NACK at any byte ends the transaction with STOP and HAL_ERROR, and the very next transfer
// works without any re-initialisation.
TEST_F(I2cTest, NackClosesWithStopAndLeavesHandleReady) {
  struct Case {
    const char* name;
    unsigned index;  // 0 the address byte, 1 the memory address, 2 the first data byte...
  };
  const Case cases[] = {{"address", 0}, {"memory address", 1}, {"first data byte", 2},
                        {"last data byte", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pb_.board().nack_at_byte(c.index);
    EXPECT_EQ(write(kPanel, 0x40, I2C_MEMADD_SIZE_8BIT, {1, 2, 3, 4}), HAL_ERROR);
    expect_ready("after a NACK");
    EXPECT_EQ(hi2c1.ErrorCode, HAL_I2C_ERROR_AF);
    const std::vector<vb::BusEvent> trace = pb_.board().take_bus_trace();
    ASSERT_EQ(trace.size(), c.index + 3u) << describe(trace);
    EXPECT_FALSE(trace[trace.size() - 2].ack) << describe(trace);
    EXPECT_EQ(trace.back().kind, Kind::Stop) << describe(trace);

    EXPECT_EQ(write(kPanel, 0x40, I2C_MEMADD_SIZE_8BIT, {1, 2, 3, 4}), HAL_OK);
    EXPECT_EQ(pb_.board().take_bus_trace().size(), 8u);
  }
}

TEST_F(I2cTest, NoDeviceAtTheAddressIsAnError) {
  EXPECT_EQ(write(0x22, 0x00, I2C_MEMADD_SIZE_8BIT, {0xAE}), HAL_ERROR);
  expect_ready("after an unanswered address");
  const std::vector<vb::BusEvent> trace = pb_.board().take_bus_trace();
  EXPECT_EQ(describe(trace), "Start Address(34 nack) Stop ") << describe(trace);
}

TEST_F(I2cTest, BusHeldBusyGivesBusyAfter25ms) {
  pb_.board().hold_sda_low();
  EXPECT_EQ(write(kPanel, 0x40, I2C_MEMADD_SIZE_8BIT, {1}), HAL_BUSY);
  EXPECT_GT(ticks_, 25u);
  EXPECT_LE(ticks_, 27u);
  expect_ready("after a busy bus");
  // The held line itself may show as a condition on the bus; no byte may have gone out.
  const std::vector<vb::BusEvent> trace = pb_.board().take_bus_trace();
  for (const vb::BusEvent& e : trace) EXPECT_NE(e.kind, Kind::Address) << describe(trace);
}

TEST_F(I2cTest, HandleNotReadyOrArgumentsRefusedTouchNoBus) {
  I2C_HandleTypeDef fresh = {};  // reset state: never initialised
  fresh.Instance = I2C1;
  uint8_t byte = 0;
  struct Case {
    const char* name;
    std::function<HAL_StatusTypeDef()> call;
    HAL_StatusTypeDef want;
  };
  const Case cases[] = {
      {"handle in reset state",
       [&] { return HAL_I2C_Mem_Write(&fresh, kPanel, 0, I2C_MEMADD_SIZE_8BIT, &byte, 1, 10); },
       HAL_BUSY},
      {"handle locked",
       [&] {
         hi2c1.Lock = HAL_LOCKED;
         const HAL_StatusTypeDef s =
             HAL_I2C_Mem_Write(&hi2c1, kPanel, 0, I2C_MEMADD_SIZE_8BIT, &byte, 1, 10);
         hi2c1.Lock = HAL_UNLOCKED;
         return s;
       },
       HAL_BUSY},
      {"no handle",
       [&] { return HAL_I2C_Mem_Write(nullptr, kPanel, 0, I2C_MEMADD_SIZE_8BIT, &byte, 1, 10); },
       HAL_ERROR},
      {"no data",
       [&] { return HAL_I2C_Mem_Write(&hi2c1, kPanel, 0, I2C_MEMADD_SIZE_8BIT, nullptr, 1, 10); },
       HAL_ERROR},
      {"no bytes",
       [&] { return HAL_I2C_Mem_Write(&hi2c1, kPanel, 0, I2C_MEMADD_SIZE_8BIT, &byte, 0, 10); },
       HAL_ERROR},
      {"memory address of 3 bytes",
       [&] { return HAL_I2C_Mem_Write(&hi2c1, kPanel, 0, 3, &byte, 1, 10); }, HAL_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HAL_StatusTypeDef status = HAL_OK;
    pb_.run([&] { status = c.call(); });
    EXPECT_EQ(status, c.want);
    EXPECT_TRUE(pb_.board().take_bus_trace().empty());
    expect_ready("after a refused call");
  }
}

// The two ways a bus gets stuck; the panel driver's de-initialise and initialise brings it back.
TEST_F(I2cTest, InitRecoversAStuckBus) {
  struct Case {
    const char* name;
    std::function<void(vb::Board&)> inject;
  };
  const Case cases[] = {
      {"slave holding SDA until clocked", [](vb::Board& b) { b.hold_sda_low(4); }},
      {"input filter lock-up", [](vb::Board& b) { b.lock_busy_flag(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.inject(pb_.board());
    EXPECT_EQ(write(kPanel, 0x40, I2C_MEMADD_SIZE_8BIT, {1}), HAL_BUSY);
    reinit();
    EXPECT_FALSE(pb_.board().sda_held());
    EXPECT_FALSE(pb_.board().busy_locked());
    EXPECT_EQ(pb_.pin_config(addr::kGpioB, 6), 0xFu);
    EXPECT_EQ(pb_.pin_config(addr::kGpioB, 7), 0xFu);
    pb_.board().take_bus_trace();
    EXPECT_EQ(write(kPanel, 0x40, I2C_MEMADD_SIZE_8BIT, {1, 2}), HAL_OK);
    EXPECT_EQ(pb_.board().take_bus_trace().size(), 6u);
  }
}

TEST_F(I2cTest, InitWithABusThatStaysStuckReturnsAndHandsThePinsBack) {
  pb_.board().hold_sda_low();
  const double t0 = pb_.now_ms();
  reinit();
  EXPECT_LT(pb_.now_ms() - t0, 10.0);
  EXPECT_TRUE(pb_.board().sda_held());
  EXPECT_EQ(hi2c1.State, HAL_I2C_STATE_READY);
  EXPECT_EQ(pb_.pin_config(addr::kGpioB, 6), 0xFu);
  EXPECT_EQ(pb_.pin_config(addr::kGpioB, 7), 0xFu);
  EXPECT_EQ(write(kPanel, 0x40, I2C_MEMADD_SIZE_8BIT, {1}), HAL_BUSY);
}

// Bus timing at PCLK1 = 36 MHz, against the manual's formulas: standard mode Thigh = Tlow =
// CCR x TPCLK1; fast mode Tlow:Thigh 2:1 (3 x CCR per period) or 16:9 (25 x CCR); TRISE is the
// maximum rise time (1000 ns standard, 300 ns fast) in PCLK1 periods, plus one.
TEST_F(I2cTest, TimingFollowsSpeedAndDutyCycle) {
  struct Case {
    uint32_t speed, duty;
    uint32_t ccr, trise;
  };
  const Case cases[] = {
      {100000, I2C_DUTYCYCLE_2, 180, 37},            // 36 MHz / (2 x 100 kHz)
      {400000, I2C_DUTYCYCLE_2, 0x8000u | 30, 11},   // 36 MHz / (3 x 400 kHz), F/S
      {400000, I2C_DUTYCYCLE_16_9, 0xC000u | 4, 11}, // 3.6 rounded up: never above 400 kHz
      {10000, I2C_DUTYCYCLE_2, 1800, 37},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.speed << " Hz, duty " << c.duty);
    pb_.run([&c] {
      (void)HAL_I2C_DeInit(&hi2c1);
      hi2c1.Init.ClockSpeed = c.speed;
      hi2c1.Init.DutyCycle = c.duty;
      EXPECT_EQ(HAL_I2C_Init(&hi2c1), HAL_OK);
    });
    EXPECT_EQ(pb_.reg(addr::kI2c1 + addr::I2C_CR2), 36u);
    EXPECT_EQ(pb_.reg(addr::kI2c1 + addr::I2C_CCR), c.ccr);
    EXPECT_EQ(pb_.reg(addr::kI2c1 + addr::I2C_TRISE), c.trise);
  }
  EXPECT_EQ(pb_.board().count(vb::DiagKind::RuleBroken), 0u);
}

TEST_F(I2cTest, InitRefusesWhatThePeripheralCannotDo) {
  const uint32_t speeds[] = {0, 400001};
  for (uint32_t speed : speeds) {
    SCOPED_TRACE(speed);
    I2C_HandleTypeDef h = {};
    h.Instance = I2C1;
    h.Init = hi2c1.Init;
    h.Init.ClockSpeed = speed;
    HAL_StatusTypeDef status = HAL_OK;
    pb_.run([&] { status = HAL_I2C_Init(&h); });
    EXPECT_EQ(status, HAL_ERROR);
    EXPECT_EQ(h.State, HAL_I2C_STATE_RESET);
  }
  HAL_StatusTypeDef status = HAL_OK;
  pb_.run([&] { status = HAL_I2C_Init(nullptr); });
  EXPECT_EQ(status, HAL_ERROR);
}

}  // namespace
