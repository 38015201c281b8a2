// The panel driver on the virtual board: the byte stream of one refresh, what it does when the
// panel is missing, stops acknowledging or the bus is stuck, and the power-up list that brings a
// panel to an upright picture.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame_text.h"
#include "oled.h"
#include "oled_keylamp_board.h"

// The test links with --wrap for the platform's I2C operations: calls from the driver reach
// these spies, which record what was passed and returned and then call the platform.
extern "C" {
HAL_StatusTypeDef __real_HAL_I2C_Mem_Write(I2C_HandleTypeDef* hi2c, uint16_t DevAddress,
                                           uint16_t MemAddress, uint16_t MemAddSize,
                                           uint8_t* pData, uint16_t Size, uint32_t Timeout);
HAL_StatusTypeDef __real_HAL_I2C_Init(I2C_HandleTypeDef* hi2c);
HAL_StatusTypeDef __real_HAL_I2C_DeInit(I2C_HandleTypeDef* hi2c);
}

namespace {

using pelkin::test::DriverBoard;
using pelkin::test::Frame;
using pelkin::test::FramesEqual;

struct I2cCall {
  enum Kind { MemWrite, Init, DeInit };
  I2cCall(Kind k, const I2C_HandleTypeDef* h) : kind(k), handle(h), tick_begin(HAL_GetTick()) {}
  Kind kind;
  const I2C_HandleTypeDef* handle;
  HAL_StatusTypeDef status = HAL_OK;
  uint32_t tick_begin;
  uint32_t tick_end = 0;
  // MemWrite only.
  uint16_t dev = 0;
  uint16_t mem = 0;
  uint16_t mem_size = 0;
  std::vector<uint8_t> data;
  uint32_t timeout = 0;
};

std::vector<I2cCall> g_calls;

}  // namespace

extern "C" {

HAL_StatusTypeDef __wrap_HAL_I2C_Mem_Write(I2C_HandleTypeDef* hi2c, uint16_t DevAddress,
                                           uint16_t MemAddress, uint16_t MemAddSize,
                                           uint8_t* pData, uint16_t Size, uint32_t Timeout) {
  I2cCall call(I2cCall::MemWrite, hi2c);
  call.dev = DevAddress;
  call.mem = MemAddress;
  call.mem_size = MemAddSize;
  call.data.assign(pData, pData + Size);
  call.timeout = Timeout;
  call.status = __real_HAL_I2C_Mem_Write(hi2c, DevAddress, MemAddress, MemAddSize, pData, Size,
                                         Timeout);
  call.tick_end = HAL_GetTick();
  g_calls.push_back(call);
  return call.status;
}

HAL_StatusTypeDef __wrap_HAL_I2C_Init(I2C_HandleTypeDef* hi2c) {
  I2cCall call(I2cCall::Init, hi2c);
  call.status = __real_HAL_I2C_Init(hi2c);
  call.tick_end = HAL_GetTick();
  g_calls.push_back(call);
  return call.status;
}

HAL_StatusTypeDef __wrap_HAL_I2C_DeInit(I2C_HandleTypeDef* hi2c) {
  I2cCall call(I2cCall::DeInit, hi2c);
  call.status = __real_HAL_I2C_DeInit(hi2c);
  call.tick_end = HAL_GetTick();
  g_calls.push_back(call);
  return call.status;
}

}  // extern "C"

namespace {

// One I2C transaction as the bus saw it: the bytes after START (address first), whether each
// was acknowledged, and how it ended: with a STOP, or with the master letting go of the lines
// (which a device takes as the end of the transaction too).
struct Transaction {
  std::vector<uint8_t> bytes;
  std::vector<bool> acks;
  bool stopped = false;
  bool released = false;

  bool all_acked() const {
    for (bool a : acks)
      if (!a) return false;
    return true;
  }
};

std::vector<Transaction> transactions(const std::vector<vb::BusEvent>& trace) {
  using Kind = vb::BusEvent::Kind;
  std::vector<Transaction> out;
  bool open = false;
  for (const vb::BusEvent& e : trace) {
    switch (e.kind) {
      case Kind::Start:
      case Kind::RepeatedStart:
        out.emplace_back();
        open = true;
        break;
      case Kind::Address:
      case Kind::Data:
        if (open) {
          out.back().bytes.push_back(e.value);
          out.back().acks.push_back(e.ack);
        }
        break;
      case Kind::Stop:
        if (open) out.back().stopped = true;
        open = false;
        break;
      case Kind::Release:
        if (open) out.back().released = true;
        open = false;
        break;
    }
  }
  // A START straight followed by STOP carries nothing: the bus recovery of the platform makes
  // one on the pins when it frees a bus. Only transactions with bytes are the driver's.
  std::erase_if(out, [](const Transaction& t) { return t.bytes.empty(); });
  return out;
}

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char b[4];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02X ", v);
    s += b;
  }
  return s;
}

std::vector<uint8_t> page_bytes(const uint8_t* buf, int page) {
  return {buf + 128 * page, buf + 128 * page + 128};
}

// A buffer in which every byte differs from its neighbours and from the same column of the
// other pages, so that a byte sent to the wrong place shows.
void fill_pattern() {
  for (int k = 0; k < 512; ++k) oled_buf[k] = static_cast<uint8_t>(k * 37 + 11);
}

// An asymmetric picture: an F across the boundary of pages 0 and 1 at the left edge and a dot
// in the bottom-right corner, so that any mirror, flip, shift or inversion shows.
Frame picture() {
  Frame f = pelkin::test::frame_from_text({"####", "#...", "###.", "#...", "#...", "#..."}, 0, 5);
  f[127 + 128 * 3] |= 0x80;  // pixel (127, 31)
  return f;
}

// A started-up board with its bus trace and the spies' records emptied.
class OledBench {
 protected:
  explicit OledBench(vb::BoardConfig config = {}) : dut_(config) {}

  void begin() {
    dut_.start_up();
    dut_.board().take_bus_trace();
    g_calls.clear();
  }

  // Runs `fn` on the firmware and returns the transactions it put on the bus.
  std::vector<Transaction> on_bus(const std::function<void()>& fn) {
    dut_.board().take_bus_trace();
    dut_.run(fn);
    dut_.idle(vb::us(20));
    return transactions(dut_.board().take_bus_trace());
  }

  static std::vector<const I2cCall*> calls_of(I2cCall::Kind kind) {
    std::vector<const I2cCall*> out;
    for (const I2cCall& c : g_calls)
      if (c.kind == kind) out.push_back(&c);
    return out;
  }

  DriverBoard dut_;
};

class Oled : public ::testing::Test, protected OledBench {
 protected:
  void SetUp() override { begin(); }
};

class OledColdPanel : public ::testing::Test, protected OledBench {
 protected:
  OledColdPanel() : OledBench(vb::BoardConfig{.panel_cold = true}) {}
  void SetUp() override { begin(); }
};

TEST_F(Oled, RefreshSendsEachPageBehindItsThreeCommands) {
  fill_pattern();
  const std::vector<Transaction> bus = on_bus([] { oled_refresh(); });

  // The panel's own framing: command transactions carry 0x00 and one command, data ones 0x40
  // and a whole page (-1 marks a command transaction).
  struct Row {
    uint8_t control;
    uint8_t command;
    int page;
  };
  constexpr Row kRows[16] = {
      {0x00, 0xB0, -1}, {0x00, 0x00, -1}, {0x00, 0x10, -1}, {0x40, 0, 0},
      {0x00, 0xB1, -1}, {0x00, 0x00, -1}, {0x00, 0x10, -1}, {0x40, 0, 1},
      {0x00, 0xB2, -1}, {0x00, 0x00, -1}, {0x00, 0x10, -1}, {0x40, 0, 2},
      {0x00, 0xB3, -1}, {0x00, 0x00, -1}, {0x00, 0x10, -1}, {0x40, 0, 3},
  };
  ASSERT_EQ(bus.size(), 16u);
  for (int i = 0; i < 16; ++i) {
    std::vector<uint8_t> expected = {0x78, kRows[i].control};
    if (kRows[i].page < 0) {
      expected.push_back(kRows[i].command);
    } else {
      const std::vector<uint8_t> page = page_bytes(oled_buf, kRows[i].page);
      expected.insert(expected.end(), page.begin(), page.end());
    }
    EXPECT_EQ(hex(bus[i].bytes), hex(expected)) << "transaction " << i + 1;
    EXPECT_TRUE(bus[i].all_acked()) << "transaction " << i + 1;
    EXPECT_TRUE(bus[i].stopped) << "transaction " << i + 1;
  }

  // What reached the platform: the one handle, and 256 ms for a command, 100 ms for a page.
  const auto writes = calls_of(I2cCall::MemWrite);
  ASSERT_EQ(writes.size(), 16u);
  for (size_t i = 0; i < writes.size(); ++i) {
    const bool data = i % 4 == 3;
    EXPECT_EQ(writes[i]->handle, &hi2c1);
    EXPECT_EQ(writes[i]->dev, 0x78);
    EXPECT_EQ(writes[i]->mem_size, I2C_MEMADD_SIZE_8BIT);
    EXPECT_EQ(writes[i]->timeout, data ? 100u : 256u) << "call " << i + 1;
    EXPECT_EQ(writes[i]->status, HAL_OK);
  }
  EXPECT_TRUE(calls_of(I2cCall::DeInit).empty());

  EXPECT_TRUE(FramesEqual(oled_buf, dut_.board().panel_image().data()));
  EXPECT_EQ(dut_.board().frame_count(), 1u);
}

TEST_F(Oled, UniformBuffersLightNothingOrEverything) {
  struct Case {
    uint8_t fill;
    bool lit;
  };
  for (const Case c : {Case{0x00, false}, Case{0xFF, true}, Case{0x00, false}}) {
    SCOPED_TRACE(testing::Message() << "every byte 0x" << std::hex << int{c.fill});
    std::memset(oled_buf, c.fill, sizeof oled_buf);
    const std::vector<Transaction> bus = on_bus([] { oled_refresh(); });
    ASSERT_EQ(bus.size(), 16u);
    for (int page = 0; page < 4; ++page) {
      const Transaction& t = bus[4 * page + 3];
      ASSERT_EQ(t.bytes.size(), 130u);
      EXPECT_EQ(std::vector<uint8_t>(t.bytes.begin() + 2, t.bytes.end()),
                std::vector<uint8_t>(128, c.fill));
    }
    const vb::PanelImage image = dut_.board().panel_image();
    EXPECT_TRUE(FramesEqual(Frame(512, c.lit ? 0xFF : 0x00), Frame(image.begin(), image.end())));
  }
}

TEST_F(Oled, RefreshWithoutPanelReinitialisesOncePerPageAndReturns) {
  dut_.board().set_panel_present(false);
  fill_pattern();
  const std::vector<Transaction> bus = on_bus([] { oled_refresh(); });

  // Every transaction ends at the unacknowledged address byte, closed with STOP before the
  // de-initialisation that follows a failed page lets go of the lines.
  ASSERT_EQ(bus.size(), 16u);
  for (const Transaction& t : bus) {
    EXPECT_EQ(hex(t.bytes), "78 ");
    EXPECT_FALSE(t.acks[0]);
    EXPECT_TRUE(t.stopped);
  }
  // Each failed page, and only a page, is followed by de-initialise then initialise.
  std::string order;
  for (const I2cCall& c : g_calls) {
    if (c.kind == I2cCall::MemWrite) order += c.data.size() == 128 ? 'P' : 'c';
    if (c.kind == I2cCall::DeInit) order += 'D';
    if (c.kind == I2cCall::Init) order += 'I';
    EXPECT_EQ(c.handle, &hi2c1);
  }
  EXPECT_EQ(order, "cccPDI" "cccPDI" "cccPDI" "cccPDI");
  for (const I2cCall* w : calls_of(I2cCall::MemWrite)) EXPECT_EQ(w->status, HAL_ERROR);

  // The bus works again once the panel is back.
  dut_.board().set_panel_present(true);
  const std::vector<Transaction> again = on_bus([] { oled_refresh(); });
  ASSERT_EQ(again.size(), 16u);
  EXPECT_TRUE(FramesEqual(oled_buf, dut_.board().panel_image().data()));
}

TEST_F(Oled, NackInsidePageEndsItAndTheNextPageStartsAfresh) {
  fill_pattern();
  // Byte index 62 of a transaction (address 0, control 1) is data byte 60 of page 0: the
  // command transactions are too short to reach it.
  dut_.board().nack_at_byte(62);
  const std::vector<Transaction> bus = on_bus([] { oled_refresh(); });

  ASSERT_EQ(bus.size(), 16u);
  const Transaction& broken = bus[3];
  ASSERT_EQ(broken.bytes.size(), 63u);
  EXPECT_EQ(broken.bytes[1], 0x40);
  EXPECT_FALSE(broken.acks.back());
  EXPECT_TRUE(broken.stopped);
  // Page 1 begins with its page and column commands, as if nothing had happened.
  EXPECT_EQ(hex(bus[4].bytes), "78 00 B1 ");
  EXPECT_EQ(hex(bus[5].bytes), "78 00 00 ");
  EXPECT_EQ(hex(bus[6].bytes), "78 00 10 ");
  for (size_t i = 4; i < bus.size(); ++i) {
    EXPECT_TRUE(bus[i].all_acked() && bus[i].stopped) << "transaction " << i + 1;
  }

  std::string order;
  for (const I2cCall& c : g_calls) {
    if (c.kind == I2cCall::MemWrite) order += c.status == HAL_OK ? 'w' : 'F';
    if (c.kind == I2cCall::DeInit) order += 'D';
    if (c.kind == I2cCall::Init) order += 'I';
  }
  EXPECT_EQ(order, "wwwFDI" "wwww" "wwww" "wwww");

  // Pages 1 to 3 show the buffer; page 0 got its first 60 columns and is not sent again.
  const vb::PanelImage image = dut_.board().panel_image();
  for (int x = 0; x < 128; ++x) {
    for (int y = 0; y < 32; ++y) {
      if (y < 8 && x >= 60) continue;
      ASSERT_EQ(vb::image_pixel(image, x, y), pelkin::test::frame_pixel(oled_buf, x, y))
          << "pixel (" << x << ", " << y << ")";
    }
  }
}

TEST_F(Oled, CommandFailureIsIgnored) {
  fill_pattern();
  // Byte index 2 is first reached by the first command transaction: its command is refused.
  dut_.board().nack_at_byte(2);
  const std::vector<Transaction> bus = on_bus([] { oled_refresh(); });
  ASSERT_EQ(bus.size(), 16u);
  EXPECT_FALSE(bus[0].acks[2]);
  EXPECT_TRUE(calls_of(I2cCall::DeInit).empty());
  EXPECT_TRUE(calls_of(I2cCall::Init).empty());
  for (size_t i = 1; i < bus.size(); ++i) EXPECT_TRUE(bus[i].all_acked());
}

struct StuckBusCase {
  const char* name;
  void (*fault)(vb::Board&);
  int failed_transfers;  // the first ones; the rest succeed
  size_t reinits;
};

void PrintTo(const StuckBusCase& c, std::ostream* os) { *os << c.name; }

class OledStuckBus : public ::testing::TestWithParam<StuckBusCase>, protected OledBench {
 protected:
  void SetUp() override { begin(); }
};

TEST_P(OledStuckBus, EveryTransferWaitsThenGivesUp) {
  const StuckBusCase& c = GetParam();
  fill_pattern();
  c.fault(dut_.board());
  uint32_t ticks = 0;
  const std::vector<Transaction> bus = on_bus([&ticks] {
    const uint32_t start = HAL_GetTick();
    oled_refresh();
    ticks = HAL_GetTick() - start;
  });

  const auto writes = calls_of(I2cCall::MemWrite);
  ASSERT_EQ(writes.size(), 16u);
  for (int i = 0; i < 16; ++i) {
    if (i < c.failed_transfers) {
      EXPECT_EQ(writes[i]->status, HAL_BUSY) << "call " << i + 1;
      // Given up a little more than 25 ms after the call.
      const uint32_t waited = writes[i]->tick_end - writes[i]->tick_begin;
      EXPECT_GT(waited, 25u) << "call " << i + 1;
      EXPECT_LE(waited, 27u) << "call " << i + 1;
    } else {
      EXPECT_EQ(writes[i]->status, HAL_OK) << "call " << i + 1;
    }
  }
  EXPECT_EQ(calls_of(I2cCall::DeInit).size(), c.reinits);
  EXPECT_EQ(calls_of(I2cCall::Init).size(), c.reinits);
  EXPECT_GE(ticks, 26u * static_cast<uint32_t>(c.failed_transfers));
  EXPECT_EQ(bus.size(), static_cast<size_t>(16 - c.failed_transfers));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, OledStuckBus,
    ::testing::Values(
        // A device holds SDA low for good: nothing the master does frees the bus.
        StuckBusCase{"SdaHeldLow", [](vb::Board& b) { b.hold_sda_low(); }, 16, 4},
        // The input-filter lock-up: the first page's failure re-initialises the bus, and the
        // re-initialisation frees it for the pages that follow.
        StuckBusCase{"BusyFlagLocked", [](vb::Board& b) { b.lock_busy_flag(); }, 4, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OledColdPanel, RefreshAloneLeavesTheGlassDark) {
  fill_pattern();
  on_bus([] { oled_refresh(); });
  EXPECT_FALSE(dut_.board().panel_glass_on());
}

// oled_init on a panel fresh from power-on, and on one that other software left configured
// every wrong way, followed by one refresh: the glass shows the buffer as drawn.
struct InitCase {
  const char* name;
  bool cold;
  std::vector<uint8_t> left_behind;  // commands sent before oled_init
};

void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

class OledInit : public ::testing::TestWithParam<InitCase>, protected OledBench {
 protected:
  OledInit() : OledBench(vb::BoardConfig{.panel_cold = GetParam().cold}) {}
  void SetUp() override { begin(); }
};

TEST_P(OledInit, ThenRefreshShowsTheBufferUpright) {
  const Frame expected = picture();
  const std::vector<uint8_t>& left_behind = GetParam().left_behind;
  on_bus([&left_behind] {
    for (uint8_t cmd : left_behind) oled_write_cmd(cmd);
  });

  const std::vector<Transaction> init = on_bus([] { oled_init(); });
  ASSERT_FALSE(init.empty());
  for (const Transaction& t : init) {
    ASSERT_EQ(t.bytes.size(), 3u) << "one command byte per transaction: " << hex(t.bytes);
    EXPECT_EQ(t.bytes[0], 0x78);
    EXPECT_EQ(t.bytes[1], 0x00);
    EXPECT_TRUE(t.all_acked() && t.stopped);
  }

  std::memcpy(oled_buf, expected.data(), sizeof oled_buf);
  on_bus([] { oled_refresh(); });
  const vb::PanelState& panel = dut_.board().panel();
  EXPECT_TRUE(panel.display_on);
  EXPECT_TRUE(panel.charge_pump);
  EXPECT_EQ(panel.mode, vb::AddressingMode::Page);
  EXPECT_FALSE(panel.scrolling);
  EXPECT_TRUE(dut_.board().panel_glass_on());
  const vb::PanelImage image = dut_.board().panel_image();
  EXPECT_TRUE(FramesEqual(expected.data(), image.data()));
}

INSTANTIATE_TEST_SUITE_P(
    Panels, OledInit,
    ::testing::Values(InitCase{"ColdPanel", true, {}},
                      InitCase{"WarmPanelSetUpOtherwise",
                               false,
                               {
                                   0xA7,        // inverse
                                   0xA5,        // all pixels on
                                   0x20, 0x00,  // horizontal addressing
                                   0x48,        // start line 8
                                   0xD3, 0x05,  // display offset 5
                                   0xA0, 0xC0,  // no remaps
                                   0xDA, 0x12,  // alternative COM pins
                                   0xA8, 0x3F,  // 64 lines
                                   0x8D, 0x10,  // charge pump off
                                   0x2F,        // scrolling on
                                   0xAE,        // display off
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Oled, ClearDarkensBufferAndPanel) {
  std::memset(oled_buf, 0xFF, sizeof oled_buf);
  on_bus([] { oled_refresh(); });
  on_bus([] { oled_clear(); });
  EXPECT_EQ(Frame(oled_buf, oled_buf + 512), Frame(512, 0x00));
  const vb::PanelImage image = dut_.board().panel_image();
  EXPECT_TRUE(FramesEqual(Frame(512, 0x00), Frame(image.begin(), image.end())));
}

}  // namespace
