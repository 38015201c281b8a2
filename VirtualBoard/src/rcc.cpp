#include "rcc.h"
#include "vb/memory_map.h"

#include <string>

#include "board_core.h"

namespace vb {

namespace {

using reg::Access;
using reg::Field;
constexpr Access RW = Access::RW, RO = Access::RO, WO = Access::WO, TG = Access::Tagged,
                 RS = Access::Reserved;

// RM0008, RCC registers (connectivity-line bits left out: this is a medium-density part).
constexpr Field kCR[] = {
    {26, 6, "-", RS},      {25, 1, "PLLRDY", RO}, {24, 1, "PLLON", RW},   {20, 4, "-", RS},
    {19, 1, "CSSON", TG},  {18, 1, "HSEBYP", TG}, {17, 1, "HSERDY", RO},  {16, 1, "HSEON", RW},
    {8, 8, "HSICAL", RO},  {3, 5, "HSITRIM", TG}, {2, 1, "-", RS},        {1, 1, "HSIRDY", RO},
    {0, 1, "HSION", RW}};
constexpr Field kCFGR[] = {
    {27, 5, "-", RS},       {24, 3, "MCO", TG},    {23, 1, "-", RS},     {22, 1, "USBPRE", TG},
    {18, 4, "PLLMUL", RW},  {17, 1, "PLLXTPRE", RW}, {16, 1, "PLLSRC", RW}, {14, 2, "ADCPRE", TG},
    {11, 3, "PPRE2", RW},   {8, 3, "PPRE1", RW},   {4, 4, "HPRE", RW},   {2, 2, "SWS", RO},
    {0, 2, "SW", RW}};
constexpr Field kCIR[] = {
    {24, 8, "-", RS},
    {23, 1, "CSSC", TG},
    {21, 2, "-", RS},
    {16, 5, "PLLRDYC|HSERDYC|HSIRDYC|LSERDYC|LSIRDYC", TG},
    {13, 3, "-", RS},
    {8, 5, "PLLRDYIE|HSERDYIE|HSIRDYIE|LSERDYIE|LSIRDYIE", TG},
    {7, 1, "CSSF", RO},
    {5, 2, "-", RS},
    {0, 5, "PLLRDYF|HSERDYF|HSIRDYF|LSERDYF|LSIRDYF", RO}};
// APB2 reset and enable registers share one layout; `m` is the access of the modelled bits.
#define VB_APB2(sfx, m)                                                                       \
  {16, 16, "-", RS}, {15, 1, "ADC3" sfx, TG}, {14, 1, "USART1" sfx, TG}, {13, 1, "TIM8" sfx, TG}, \
      {12, 1, "SPI1" sfx, TG}, {11, 1, "TIM1" sfx, TG}, {10, 1, "ADC2" sfx, TG},                  \
      {9, 1, "ADC1" sfx, TG}, {8, 1, "IOPG" sfx, TG}, {7, 1, "IOPF" sfx, TG},                     \
      {6, 1, "IOPE" sfx, m}, {5, 1, "IOPD" sfx, m}, {4, 1, "IOPC" sfx, m}, {3, 1, "IOPB" sfx, m}, \
      {2, 1, "IOPA" sfx, m}, {1, 1, "-", RS}, {0, 1, "AFIO" sfx, m}
#define VB_APB1(sfx, m)                                                                         \
  {30, 2, "-", RS}, {29, 1, "DAC" sfx, TG}, {28, 1, "PWR" sfx, m}, {27, 1, "BKP" sfx, TG},          \
      {26, 1, "-", RS}, {25, 1, "CAN" sfx, TG}, {24, 1, "-", RS}, {23, 1, "USB" sfx, TG},           \
      {22, 1, "I2C2" sfx, TG}, {21, 1, "I2C1" sfx, m}, {20, 1, "UART5" sfx, TG},                    \
      {19, 1, "UART4" sfx, TG}, {18, 1, "USART3" sfx, TG}, {17, 1, "USART2" sfx, TG},               \
      {16, 1, "-", RS}, {15, 1, "SPI3" sfx, TG}, {14, 1, "SPI2" sfx, TG}, {12, 2, "-", RS},         \
      {11, 1, "WWDG" sfx, TG}, {6, 5, "-", RS}, {5, 1, "TIM7" sfx, TG}, {4, 1, "TIM6" sfx, TG},     \
      {3, 1, "TIM5" sfx, TG}, {2, 1, "TIM4" sfx, TG}, {1, 1, "TIM3" sfx, TG}, {0, 1, "TIM2" sfx, TG}
constexpr Field kAPB2RSTR[] = {VB_APB2("RST", RW)};
constexpr Field kAPB1RSTR[] = {VB_APB1("RST", RW)};
constexpr Field kAPB2ENR[] = {VB_APB2("EN", RW)};
constexpr Field kAPB1ENR[] = {VB_APB1("EN", RW)};
#undef VB_APB2
#undef VB_APB1
constexpr Field kAHBENR[] = {
    {11, 21, "-", RS}, {10, 1, "SDIOEN", TG}, {9, 1, "-", RS},      {8, 1, "FSMCEN", TG},
    {7, 1, "-", RS},   {6, 1, "CRCEN", TG},   {5, 1, "-", RS},      {4, 1, "FLITFEN", TG},
    {3, 1, "-", RS},   {2, 1, "SRAMEN", TG},  {1, 1, "DMA2EN", TG}, {0, 1, "DMA1EN", TG}};
constexpr Field kBDCR[] = {{17, 15, "-", RS}, {16, 1, "BDRST", TG}, {15, 1, "RTCEN", TG},
                           {10, 5, "-", RS},  {8, 2, "RTCSEL", TG}, {3, 5, "-", RS},
                           {2, 1, "LSEBYP", TG}, {1, 1, "LSERDY", RO}, {0, 1, "LSEON", TG}};
constexpr Field kCSR[] = {{26, 6, "LPWRRSTF|WWDGRSTF|IWDGRSTF|SFTRSTF|PORRSTF|PINRSTF", RO},
                          {25, 1, "-", RS}, {24, 1, "RMVF", WO}, {2, 22, "-", RS},
                          {1, 1, "LSIRDY", RO}, {0, 1, "LSION", TG}};

static_assert(reg::tiles_exactly(kCR, 32) && reg::tiles_exactly(kCFGR, 32) &&
              reg::tiles_exactly(kCIR, 32) && reg::tiles_exactly(kAPB2RSTR, 32) &&
              reg::tiles_exactly(kAPB1RSTR, 32) && reg::tiles_exactly(kAHBENR, 32) &&
              reg::tiles_exactly(kAPB2ENR, 32) && reg::tiles_exactly(kAPB1ENR, 32) &&
              reg::tiles_exactly(kBDCR, 32) && reg::tiles_exactly(kCSR, 32));

// Reset values: HSI on and ready with HSITRIM 16 (HSICAL reads 0 here); SRAM and FLITF clocks
// on; a power-on reset leaves PORRSTF and PINRSTF set.
constexpr reg::RegDef kRegs[] = {
    reg::make_reg(0x00, "CR", 0x0000'0083, kCR),
    reg::make_reg(0x04, "CFGR", 0, kCFGR),
    reg::make_reg(0x08, "CIR", 0, kCIR),
    reg::make_reg(0x0C, "APB2RSTR", 0, kAPB2RSTR),
    reg::make_reg(0x10, "APB1RSTR", 0, kAPB1RSTR),
    reg::make_reg(0x14, "AHBENR", 0x0000'0014, kAHBENR),
    reg::make_reg(0x18, "APB2ENR", 0, kAPB2ENR),
    reg::make_reg(0x1C, "APB1ENR", 0, kAPB1ENR),
    reg::make_reg(0x20, "BDCR", 0, kBDCR),
    reg::make_reg(0x24, "CSR", 0x0C00'0000, kCSR),
};

constexpr uint32_t HSION = 1u << 0, HSIRDY = 1u << 1, HSEON = 1u << 16, HSERDY = 1u << 17,
                   PLLON = 1u << 24, PLLRDY = 1u << 25;
constexpr uint32_t SW_MASK = 3u, SWS_SHIFT = 2, PLLSRC = 1u << 16, PLLXTPRE = 1u << 17,
                   PLL_CONFIG = (0xFu << 18) | PLLSRC | PLLXTPRE;
constexpr uint32_t I2C1RST = 1u << 21;

constexpr uint32_t kHsiHz = 8'000'000;
constexpr uint32_t kHseHz = 8'000'000;  // the board's crystal

uint32_t ahb_divider(uint32_t hpre) { return hpre < 8 ? 1 : (hpre < 12 ? 2u << (hpre - 8) : 4u << (hpre - 8)); }
uint32_t apb_divider(uint32_t ppre) { return ppre < 4 ? 1 : 2u << (ppre - 4); }

}  // namespace

Rcc::Rcc(BoardCore& board) : RegisterBlock(board, "RCC", map::kRcc, map::kBlockSize, kRegs) {}

bool Rcc::ready(Source s) const {
  switch (s) {
    case Source::HSI: return reg(CR) & HSIRDY;
    case Source::HSE: return reg(CR) & HSERDY;
    case Source::PLL: return reg(CR) & PLLRDY;
  }
  return false;
}

bool Rcc::feeds_sysclk(Source s) const {
  const auto sws = static_cast<Source>((reg(CFGR) >> SWS_SHIFT) & 3u);
  if (sws == s) return true;
  if (sws != Source::PLL) return false;
  const Source pll_in = (reg(CFGR) & PLLSRC) ? Source::HSE : Source::HSI;
  return s == pll_in;
}

uint32_t Rcc::filter_write(size_t index, uint32_t old_value, uint32_t written) {
  if (index == CR) {
    // An oscillator that clocks the core, directly or through the PLL, cannot be stopped.
    const struct { uint32_t bit; Source src; const char* what; } guarded[] = {
        {HSION, Source::HSI, "HSION"}, {HSEON, Source::HSE, "HSEON"}, {PLLON, Source::PLL, "PLLON"}};
    for (const auto& g : guarded) {
      if ((old_value & g.bit) && !(written & g.bit) && feeds_sysclk(g.src)) {
        written |= g.bit;
        report(DiagKind::RuleBroken, index, written,
               std::string(g.what) + " cleared while that clock feeds SYSCLK; ignored");
      }
    }
  } else if (index == CFGR) {
    if ((reg(CR) & PLLON) && ((old_value ^ written) & PLL_CONFIG)) {
      written = (written & ~PLL_CONFIG) | (old_value & PLL_CONFIG);
      report(DiagKind::RuleBroken, index, written,
             "PLLSRC/PLLXTPRE/PLLMUL changed while PLLON is set; ignored");
    }
    if ((written & SW_MASK) == 3u) {
      written = (written & ~SW_MASK) | (old_value & SW_MASK);
      report(DiagKind::RuleBroken, index, written, "SW = 11 is not allowed; ignored");
    }
  }
  return written;
}

void Rcc::on_write(size_t index, uint32_t old_value, uint32_t written) {
  (void)written;
  const Ticks t = board_.time();
  if (index == CR) {
    const uint32_t v = reg(CR);
    const uint32_t rose = v & ~old_value, fell = old_value & ~v;
    if (rose & HSION) reg(CR) |= HSIRDY;
    if (fell & HSION) reg(CR) &= ~HSIRDY;
    if (rose & HSEON) hse_ready_at_ = board_.config.crystal_present ? t + board_.config.hse_startup : kNever;
    if (fell & HSEON) {
      hse_ready_at_ = kNever;
      reg(CR) &= ~HSERDY;
    }
    if (rose & PLLON) schedule_pll(t);
    if (fell & PLLON) {
      pll_ready_at_ = kNever;
      reg(CR) &= ~PLLRDY;
    }
    board_.reschedule();
  } else if (index == CFGR) {
    try_switch();
    update_clocks();
  } else if (index == APB2RSTR || index == APB1RSTR) {
    reset_lines(index, old_value);
  } else if (index == CSR) {
    if (reg(CSR) & (1u << 24)) reg(CSR) &= ~0xFF00'0000u;  // RMVF clears the reset flags
  }
}

void Rcc::reset_lines(size_t index, uint32_t old_value) {
  // A peripheral is reset while its bit is set; the model resets it as the bit rises.
  const uint32_t rose = reg(index) & ~old_value;
  if (index == APB2RSTR) {
    if (rose & 1u) board_.afio.reset();
    for (int port = 0; port < 5; ++port) {
      if (rose & (APB2_IOPAEN << port)) board_.gpio[static_cast<size_t>(port)]->reset();
    }
  } else {
    if (rose & I2C1RST) board_.i2c.reset();
    if (rose & APB1_PWREN) board_.pwr.reset();
  }
}

void Rcc::schedule_pll(Ticks from) {
  const Source in = (reg(CFGR) & PLLSRC) ? Source::HSE : Source::HSI;
  pll_ready_at_ = ready(in) ? from + board_.config.pll_lock : kNever;
}

void Rcc::on_event(Ticks t) {
  if (hse_ready_at_ <= t) {
    hse_ready_at_ = kNever;
    reg(CR) |= HSERDY;
    // A PLL waiting for its input starts locking now.
    if ((reg(CR) & PLLON) && !(reg(CR) & PLLRDY) && pll_ready_at_ == kNever) schedule_pll(t);
  }
  if (pll_ready_at_ <= t) {
    pll_ready_at_ = kNever;
    reg(CR) |= PLLRDY;
  }
  try_switch();
  board_.reschedule();
}

void Rcc::try_switch() {
  // SWS follows SW only once the selected source is ready; until then the core keeps its clock.
  const uint32_t sw = reg(CFGR) & SW_MASK;
  const uint32_t sws = (reg(CFGR) >> SWS_SHIFT) & 3u;
  if (sw == sws || !ready(static_cast<Source>(sw))) return;
  reg(CFGR) = (reg(CFGR) & ~(3u << SWS_SHIFT)) | (sw << SWS_SHIFT);
  update_clocks();
}

void Rcc::update_clocks() {
  const uint32_t cfgr = reg(CFGR);
  uint32_t sys = kHsiHz;
  switch ((cfgr >> SWS_SHIFT) & 3u) {
    case 1: sys = kHseHz; break;
    case 2: {
      const uint32_t mul_field = (cfgr >> 18) & 0xFu;
      const uint32_t mul = mul_field >= 14 ? 16 : mul_field + 2;
      const uint32_t in = (cfgr & PLLSRC) ? ((cfgr & PLLXTPRE) ? kHseHz / 2 : kHseHz) : kHsiHz / 2;
      sys = in * mul;
      break;
    }
    default: break;
  }
  const uint32_t hclk = sys / ahb_divider((cfgr >> 4) & 0xFu);
  const bool sys_changed = sys != sysclk_;
  sysclk_ = sys;
  pclk1_ = hclk / apb_divider((cfgr >> 8) & 7u);
  pclk2_ = hclk / apb_divider((cfgr >> 11) & 7u);
  if (hclk != hclk_) {
    hclk_ = hclk;
    board_.clock.set_hz(hclk);
  }
  if (sys_changed) board_.flash.check_latency(sysclk_);
  if (sysclk_ > 72'000'000) {
    report(DiagKind::RuleBroken, CFGR, cfgr, "SYSCLK above 72 MHz");
  }
  if (pclk1_ > 36'000'000) {
    report(DiagKind::RuleBroken, CFGR, cfgr, "PCLK1 above 36 MHz (PPRE1 too small)");
  }
}

void Rcc::on_reset() {
  hse_ready_at_ = kNever;
  pll_ready_at_ = kNever;
  update_clocks();
}

}  // namespace vb
