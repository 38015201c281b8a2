// I2C register bits (RM0008), shared by the two halves of the I2C1 model.
#pragma once

#include <cstdint>

namespace vb::i2c_bits {

constexpr uint32_t PE = 1u << 0, START = 1u << 8, STOP = 1u << 9, ACK = 1u << 10, SWRST = 1u << 15;
constexpr uint32_t SB = 1u << 0, ADDR = 1u << 1, BTF = 1u << 2, TxE = 1u << 7, AF = 1u << 10;
constexpr uint32_t MSL = 1u << 0, BUSY = 1u << 1, TRA = 1u << 2;
constexpr unsigned kBitsPerByte = 9;  // eight data bits and the acknowledge

// Filter lock-up recovery: what the filter must see on the lines while the pins are GPIOs.
constexpr uint8_t kSawSclLow = 1, kSawSclHigh = 2, kSawSdaLow = 4, kSawSdaHigh = 8, kSawAll = 15;

}  // namespace vb::i2c_bits
