// The memory map of the STM32F103C8 as the tools see it (RM0008, "Memory map"): the one place
// the board's models, the cost model and the emulator take their addresses from. The firmware
// has its own, in Platform/Inc, from the same manual.
#pragma once

#include <array>
#include <cstdint>

namespace vb::map {

inline constexpr uint32_t kFlashBase = 0x0800'0000;
inline constexpr uint32_t kFlashSize = 64 * 1024;
inline constexpr uint32_t kSramBase = 0x2000'0000;
inline constexpr uint32_t kSramSize = 20 * 1024;
inline constexpr uint32_t kPeriphBase = 0x4000'0000;  // APB1, APB2 and AHB peripherals to CRC
inline constexpr uint32_t kPeriphSize = 0x0002'4000;
inline constexpr uint32_t kScsBase = 0xE000'E000;     // SysTick, NVIC, SCB
inline constexpr uint32_t kScsSize = 0x1000;

// Peripheral register blocks (1 KiB each) that the board models.
inline constexpr uint32_t kBlockSize = 0x400;
inline constexpr uint32_t kI2c1 = 0x4000'5400;
inline constexpr uint32_t kPwr = 0x4000'7000;
inline constexpr uint32_t kAfio = 0x4001'0000;
inline constexpr uint32_t kGpioA = 0x4001'0800;       // GPIOB to GPIOE follow, a block apart
inline constexpr int kGpioPorts = 5;
inline constexpr uint32_t kRcc = 0x4002'1000;
inline constexpr uint32_t kFlashInterface = 0x4002'2000;

constexpr uint32_t gpio_port(int index) { return kGpioA + kBlockSize * static_cast<uint32_t>(index); }

// Registers named by address outside their models.
inline constexpr uint32_t kI2c1Sr2 = kI2c1 + 0x18;    // I2C1 status register 2
inline constexpr uint32_t kGpioIdr = 0x08;            // offset of a port's input data register
inline constexpr uint32_t kSysTickCtrl = kScsBase + 0x010;
inline constexpr uint32_t kSysTickVal = kScsBase + 0x018;  // current value
inline constexpr uint32_t kScbCcr = kScsBase + 0xD14; // configuration and control
inline constexpr uint32_t kScbShpr1 = kScsBase + 0xD18; // priorities of exceptions 4 to 7; SHPR2, SHPR3 follow
inline constexpr uint32_t kNvicIpr = kScsBase + 0x400;  // one priority byte per device interrupt

constexpr bool is_i2c1(uint32_t addr) { return addr >= kI2c1 && addr < kI2c1 + kBlockSize; }
// The input data register of one of the GPIO ports.
constexpr bool is_gpio_input(uint32_t addr) {
  return addr >= kGpioA && addr < gpio_port(kGpioPorts) && (addr - kGpioA) % kBlockSize == kGpioIdr;
}

}  // namespace vb::map
