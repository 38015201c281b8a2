#include "flash_afio_pwr.h"
#include "vb/memory_map.h"

#include <string>

#include "board_core.h"

namespace vb {

namespace {

using reg::Access;
using reg::Field;
constexpr Access RW = Access::RW, RO = Access::RO, WO = Access::WO, TG = Access::Tagged,
                 RS = Access::Reserved;

// FLASH interface (RM0008, embedded flash memory). Only ACR is modelled; the programming
// registers exist and are reported when used.
constexpr Field kACR[] = {{6, 26, "-", RS},     {5, 1, "PRFTBS", RO}, {4, 1, "PRFTBE", RW},
                          {3, 1, "HLFCYA", TG}, {0, 3, "LATENCY", RW}};
constexpr Field kKey[] = {{0, 32, "FKEYR", TG}};
constexpr Field kOptKey[] = {{0, 32, "OPTKEYR", TG}};
constexpr Field kSR[] = {{6, 26, "-", RS}, {0, 6, "EOP|WRPRTERR|PGERR|BSY", TG}};
constexpr Field kCRf[] = {{13, 19, "-", RS}, {0, 13, "EOPIE|ERRIE|OPTWRE|LOCK|STRT|OPTER|OPTPG|MER|PER|PG", TG}};
constexpr Field kAR[] = {{0, 32, "FAR", TG}};
constexpr Field kOBR[] = {{0, 32, "OBR", RO}};
constexpr Field kWRPR[] = {{0, 32, "WRP", RO}};
static_assert(reg::tiles_exactly(kACR, 32) && reg::tiles_exactly(kSR, 32) &&
              reg::tiles_exactly(kCRf, 32));

constexpr reg::RegDef kFlashRegs[] = {
    reg::make_reg(0x00, "ACR", 0x0000'0030, kACR),   reg::make_reg(0x04, "KEYR", 0, kKey),
    reg::make_reg(0x08, "OPTKEYR", 0, kOptKey),      reg::make_reg(0x0C, "SR", 0, kSR),
    reg::make_reg(0x10, "CR", 0x0000'0080, kCRf),    reg::make_reg(0x14, "AR", 0, kAR),
    reg::make_reg(0x1C, "OBR", 0x03FF'FFFC, kOBR),   reg::make_reg(0x20, "WRPR", 0xFFFF'FFFF, kWRPR),
};

// AFIO (RM0008, alternate-function I/O). SWJ_CFG is write-only: it reads 0.
constexpr Field kEVCR[] = {{8, 24, "-", RS}, {7, 1, "EVOE", TG}, {4, 3, "PORT", TG}, {0, 4, "PIN", TG}};
constexpr Field kMAPR[] = {
    {27, 5, "-", RS},
    {24, 3, "SWJ_CFG", WO},
    {21, 3, "-", RS},
    {16, 5, "ADC2_ETRGREG_REMAP|ADC2_ETRGINJ_REMAP|ADC1_ETRGREG_REMAP|ADC1_ETRGINJ_REMAP|TIM5CH4_IREMAP", TG},
    {15, 1, "PD01_REMAP", TG},
    {13, 2, "CAN_REMAP", TG},
    {12, 1, "TIM4_REMAP", TG},
    {10, 2, "TIM3_REMAP", TG},
    {8, 2, "TIM2_REMAP", TG},
    {6, 2, "TIM1_REMAP", TG},
    {4, 2, "USART3_REMAP", TG},
    {3, 1, "USART2_REMAP", TG},
    {2, 1, "USART1_REMAP", TG},
    {1, 1, "I2C1_REMAP", RW},
    {0, 1, "SPI1_REMAP", TG}};
constexpr Field kEXTICR[] = {{16, 16, "-", RS}, {0, 16, "EXTI", TG}};
static_assert(reg::tiles_exactly(kEVCR, 32) && reg::tiles_exactly(kMAPR, 32) &&
              reg::tiles_exactly(kEXTICR, 32));

constexpr reg::RegDef kAfioRegs[] = {
    reg::make_reg(0x00, "EVCR", 0, kEVCR),       reg::make_reg(0x04, "MAPR", 0, kMAPR),
    reg::make_reg(0x08, "EXTICR1", 0, kEXTICR),  reg::make_reg(0x0C, "EXTICR2", 0, kEXTICR),
    reg::make_reg(0x10, "EXTICR3", 0, kEXTICR),  reg::make_reg(0x14, "EXTICR4", 0, kEXTICR),
};

// PWR (RM0008, power control): stored, not modelled.
constexpr Field kPwrCR[] = {{9, 23, "-", RS}, {8, 1, "DBP", TG}, {5, 3, "PLS", TG}, {4, 1, "PVDE", TG},
                            {3, 1, "CSBF", TG}, {2, 1, "CWUF", TG}, {1, 1, "PDDS", TG}, {0, 1, "LPDS", TG}};
constexpr Field kPwrCSR[] = {{9, 23, "-", RS}, {8, 1, "EWUP", TG}, {3, 5, "-", RS},
                             {2, 1, "PVDO", RO}, {1, 1, "SBF", RO}, {0, 1, "WUF", RO}};
static_assert(reg::tiles_exactly(kPwrCR, 32) && reg::tiles_exactly(kPwrCSR, 32));

constexpr reg::RegDef kPwrRegs[] = {
    reg::make_reg(0x00, "CR", 0, kPwrCR),
    reg::make_reg(0x04, "CSR", 0, kPwrCSR),
};

constexpr uint32_t PRFTBE = 1u << 4, PRFTBS = 1u << 5;

uint32_t required_latency(uint32_t sysclk_hz) {
  return sysclk_hz <= 24'000'000 ? 0 : (sysclk_hz <= 48'000'000 ? 1 : 2);
}

}  // namespace

FlashInterface::FlashInterface(BoardCore& board)
    : RegisterBlock(board, "FLASH", map::kFlashInterface, map::kBlockSize, kFlashRegs) {}

uint32_t FlashInterface::filter_write(size_t index, uint32_t old_value, uint32_t written) {
  if (index != ACR) return written;
  if ((written & 7u) > 2u) {
    report(DiagKind::RuleBroken, index, written, "LATENCY above 2 (reserved value); ignored");
    written = (written & ~7u) | (old_value & 7u);
  }
  // The prefetch buffer may only be switched while SYSCLK < 24 MHz and the AHB runs undivided.
  const bool prefetch_locked = board_.rcc.sysclk() >= 24'000'000 || board_.rcc.hclk() != board_.rcc.sysclk();
  if (((old_value ^ written) & PRFTBE) && prefetch_locked) {
    report(DiagKind::RuleBroken, index, written,
           "PRFTBE switched while SYSCLK >= 24 MHz or the AHB is divided; ignored");
    written = (written & ~PRFTBE) | (old_value & PRFTBE);
  }
  return written;
}

void FlashInterface::on_write(size_t index, uint32_t old_value, uint32_t written) {
  (void)written;
  if (index != ACR) return;
  // The prefetch status follows the enable bit.
  reg(ACR) = (reg(ACR) & ~PRFTBS) | ((reg(ACR) & PRFTBE) ? PRFTBS : 0u);
  // Lowering the wait states below what the running clock needs breaks the rule too.
  if ((reg(ACR) & 7u) < (old_value & 7u)) check_latency(board_.rcc.sysclk());
}

void FlashInterface::check_latency(uint32_t sysclk_hz) {
  const uint32_t need = required_latency(sysclk_hz);
  if (latency() < need) {
    report(DiagKind::RuleBroken, ACR, reg(ACR),
           "SYSCLK of " + std::to_string(sysclk_hz / 1'000'000) + " MHz needs LATENCY " +
               std::to_string(need) + " or more (raise the wait states before the clock)");
  }
}

Afio::Afio(BoardCore& board) : RegisterBlock(board, "AFIO", map::kAfio, map::kBlockSize, kAfioRegs) {}

bool Afio::clocked() const { return board_.rcc.apb2_enabled(Rcc::APB2_AFIOEN); }

void Afio::on_write(size_t index, uint32_t old_value, uint32_t written) {
  if (index != MAPR) return;
  const uint32_t swj = (written >> 24) & 7u;
  if (swj == 3u || swj > 4u) {
    report(DiagKind::RuleBroken, index, written, "SWJ_CFG value is forbidden");
  }
  if ((old_value ^ reg(MAPR)) & (1u << 1)) board_.pins_changed(1);  // I2C1 moves between pins
}

Pwr::Pwr(BoardCore& board) : RegisterBlock(board, "PWR", map::kPwr, map::kBlockSize, kPwrRegs) {}

bool Pwr::clocked() const { return board_.rcc.apb1_enabled(Rcc::APB1_PWREN); }

}  // namespace vb
