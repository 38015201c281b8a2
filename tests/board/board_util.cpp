#include "board_util.h"

namespace vbtest {

bool Core::wait(uint32_t addr, const std::function<bool(uint32_t)>& ok, vb::Ticks timeout) {
  const vb::Ticks end = board.now() + timeout;
  while (board.now() < end) {
    if (ok(rd(addr))) return true;
  }
  return false;
}

void Core::pin_mode(uint32_t port, int pin, uint32_t nibble) {
  const uint32_t reg = port + (pin < 8 ? CRL : CRH);
  const int shift = 4 * (pin & 7);
  wr(reg, (rd(reg) & ~(0xFu << shift)) | (nibble << shift));
}

bool start_72mhz(Core& c) {
  c.set(RCC_CR, 1u << 16);  // HSEON
  if (!c.wait(RCC_CR, [](uint32_t v) { return (v & (1u << 17)) != 0; }, vb::ms(100))) return false;
  c.wr(FLASH_ACR, 0x32);         // PRFTBE, LATENCY = 2
  c.wr(RCC_CFGR, 0x001D'0400);   // PLLMUL x9, PLLSRC HSE, PPRE1 /2
  c.set(RCC_CR, 1u << 24);       // PLLON
  if (!c.wait(RCC_CR, [](uint32_t v) { return (v & (1u << 25)) != 0; }, vb::ms(2))) return false;
  c.wr(RCC_CFGR, (c.rd(RCC_CFGR) & ~3u) | 2u);  // SW = PLL
  return c.wait(RCC_CFGR, [](uint32_t v) { return ((v >> 2) & 3u) == 2u; }, vb::ms(5));
}

void i2c_init_400k(Core& c) {
  c.set(RCC_APB2ENR, 1u << 3);   // IOPBEN
  c.pin_mode(GPIOB, 6, 0xF);     // alternate-function open drain, 50 MHz
  c.pin_mode(GPIOB, 7, 0xF);
  c.set(RCC_APB1ENR, 1u << 21);  // I2C1EN
  c.wr(I2C_CR2, 36);
  c.wr(I2C_CCR, 0x801E);         // fast mode, duty 2:1, CCR 30
  c.wr(I2C_TRISE, 11);
  c.wr(I2C_OAR1, 0x4000);
  c.wr(I2C_CR1, CR1_PE);
}

const char* to_string(I2cResult r) {
  switch (r) {
    case I2cResult::Ok: return "Ok";
    case I2cResult::Nack: return "Nack";
    case I2cResult::BusBusy: return "BusBusy";
    case I2cResult::Timeout: return "Timeout";
  }
  return "?";
}

I2cResult i2c_write(Core& c, uint8_t address8, const std::vector<uint8_t>& bytes, vb::Ticks timeout) {
  auto stop = [&](I2cResult r) {
    c.set(I2C_CR1, CR1_STOP);
    c.wr(I2C_SR1, 0xFFFF & ~SR1_AF);  // AF is cleared by writing 0
    return r;
  };
  if (!c.wait(I2C_SR2, [](uint32_t v) { return !(v & SR2_BUSY); }, timeout)) return I2cResult::BusBusy;
  c.set(I2C_CR1, CR1_START);
  if (!c.wait(I2C_SR1, [](uint32_t v) { return (v & SR1_SB) != 0; }, timeout)) return I2cResult::Timeout;
  c.wr(I2C_DR, address8);  // after the read of SR1 that saw SB
  uint32_t sr1 = 0;
  if (!c.wait(I2C_SR1, [&](uint32_t v) { sr1 = v; return (v & (SR1_ADDR | SR1_AF)) != 0; }, timeout)) {
    return stop(I2cResult::Timeout);
  }
  if (sr1 & SR1_AF) return stop(I2cResult::Nack);
  (void)c.rd(I2C_SR2);  // SR1 then SR2 clears ADDR
  for (uint8_t b : bytes) {
    if (!c.wait(I2C_SR1, [&](uint32_t v) { sr1 = v; return (v & (SR1_TxE | SR1_AF)) != 0; }, timeout)) {
      return stop(I2cResult::Timeout);
    }
    if (sr1 & SR1_AF) return stop(I2cResult::Nack);
    c.wr(I2C_DR, b);
  }
  if (!c.wait(I2C_SR1, [&](uint32_t v) { sr1 = v; return (v & (SR1_BTF | SR1_AF)) != 0; }, timeout)) {
    return stop(I2cResult::Timeout);
  }
  if (sr1 & SR1_AF) return stop(I2cResult::Nack);
  c.set(I2C_CR1, CR1_STOP);
  return I2cResult::Ok;
}

PanelLink::PanelLink(vb::BoardConfig cfg) : board(cfg) {
  start_72mhz(core);
  i2c_init_400k(core);
}

I2cResult PanelLink::commands(const std::vector<uint8_t>& cmds) {
  std::vector<uint8_t> bytes{0x00};
  bytes.insert(bytes.end(), cmds.begin(), cmds.end());
  return i2c_write(core, 0x78, bytes);
}

I2cResult PanelLink::data(const std::vector<uint8_t>& d) {
  std::vector<uint8_t> bytes{0x40};
  bytes.insert(bytes.end(), d.begin(), d.end());
  return i2c_write(core, 0x78, bytes);
}

}  // namespace vbtest
