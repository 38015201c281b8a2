#include "systick_scb.h"
#include "vb/memory_map.h"

#include "board_core.h"

namespace vb {

namespace {

using reg::Access;
using reg::Field;
constexpr Access RW = Access::RW, RO = Access::RO, WO = Access::WO, TG = Access::Tagged,
                 RS = Access::Reserved, IG = Access::Ignored;

// Cortex-M3 system control space (PM0056). Offsets are from 0xE000E000.
constexpr Field kICTR[] = {{4, 28, "-", RS}, {0, 4, "INTLINESNUM", RO}};
constexpr Field kACTLR[] = {{3, 29, "-", RS}, {2, 1, "DISFOLD", TG}, {1, 1, "DISDEFWBUF", TG},
                            {0, 1, "DISMCYCINT", TG}};
constexpr Field kSTK_CTRL[] = {{17, 15, "-", RS}, {16, 1, "COUNTFLAG", RO}, {3, 13, "-", RS},
                               {2, 1, "CLKSOURCE", RW}, {1, 1, "TICKINT", RW}, {0, 1, "ENABLE", RW}};
constexpr Field kSTK_LOAD[] = {{24, 8, "-", RS}, {0, 24, "RELOAD", RW}};
constexpr Field kSTK_VAL[] = {{24, 8, "-", RS}, {0, 24, "CURRENT", RW}};
constexpr Field kSTK_CALIB[] = {{31, 1, "NOREF", RO}, {30, 1, "SKEW", RO}, {24, 6, "-", RS},
                                {0, 24, "TENMS", RO}};
// NVIC: 43 interrupts, so the second word of each bit array has 11 bits.
constexpr Field kSet0[] = {{0, 32, "SETENA", WO}};
constexpr Field kSet1[] = {{11, 21, "-", RS}, {0, 11, "SETENA", WO}};
constexpr Field kClr0[] = {{0, 32, "CLRENA", WO}};
constexpr Field kClr1[] = {{11, 21, "-", RS}, {0, 11, "CLRENA", WO}};
constexpr Field kSetP0[] = {{0, 32, "SETPEND", WO}};
constexpr Field kSetP1[] = {{11, 21, "-", RS}, {0, 11, "SETPEND", WO}};
constexpr Field kClrP0[] = {{0, 32, "CLRPEND", WO}};
constexpr Field kClrP1[] = {{11, 21, "-", RS}, {0, 11, "CLRPEND", WO}};
constexpr Field kActive0[] = {{0, 32, "ACTIVE", RO}};
constexpr Field kActive1[] = {{11, 21, "-", RS}, {0, 11, "ACTIVE", RO}};
// Priority bytes implement bits [7:4].
constexpr Field kIPR[] = {{28, 4, "IP_N+3", RW}, {24, 4, "-", IG}, {20, 4, "IP_N+2", RW}, {16, 4, "-", IG},
                          {12, 4, "IP_N+1", RW}, {8, 4, "-", IG},  {4, 4, "IP_N", RW},    {0, 4, "-", IG}};
constexpr Field kIPR10[] = {{24, 8, "-", RS}, {20, 4, "IP_42", RW}, {16, 4, "-", IG},
                            {12, 4, "IP_41", RW}, {8, 4, "-", IG},  {4, 4, "IP_40", RW}, {0, 4, "-", IG}};
constexpr Field kCPUID[] = {{0, 32, "CPUID", RO}};
constexpr Field kICSR[] = {
    {31, 1, "NMIPENDSET", TG}, {29, 2, "-", RS},         {28, 1, "PENDSVSET", TG},
    {27, 1, "PENDSVCLR", TG},  {26, 1, "PENDSTSET", WO}, {25, 1, "PENDSTCLR", WO},
    {24, 1, "-", RS},          {23, 1, "ISRPREEMPT", RO}, {22, 1, "ISRPENDING", RO},
    {12, 10, "VECTPENDING", RO}, {11, 1, "RETTOBASE", RO}, {9, 2, "-", RS},
    {0, 9, "VECTACTIVE", RO}};
constexpr Field kVTOR[] = {{30, 2, "-", RS}, {7, 23, "TBLOFF", RW}, {0, 7, "-", RS}};
constexpr Field kAIRCR[] = {{16, 16, "VECTKEY", RW}, {15, 1, "ENDIANESS", RO}, {11, 4, "-", RS},
                            {8, 3, "PRIGROUP", RW},  {3, 5, "-", RS},          {2, 1, "SYSRESETREQ", WO},
                            {1, 1, "VECTCLRACTIVE", WO}, {0, 1, "VECTRESET", WO}};
constexpr Field kSCR[] = {{5, 27, "-", RS}, {4, 1, "SEVONPEND", TG}, {3, 1, "-", RS},
                          {2, 1, "SLEEPDEEP", TG}, {1, 1, "SLEEPONEXIT", TG}, {0, 1, "-", RS}};
constexpr Field kCCR[] = {{10, 22, "-", RS},         {9, 1, "STKALIGN", RW},   {8, 1, "BFHFNMIGN", TG},
                          {5, 3, "-", RS},           {4, 1, "DIV_0_TRP", TG}, {3, 1, "UNALIGN_TRP", TG},
                          {2, 1, "-", RS},           {1, 1, "USERSETMPEND", TG}, {0, 1, "NONBASETHRDENA", TG}};
constexpr Field kSHPR1[] = {{24, 8, "-", RS}, {20, 4, "PRI_6", RW}, {16, 4, "-", IG},
                            {12, 4, "PRI_5", RW}, {8, 4, "-", IG}, {4, 4, "PRI_4", RW}, {0, 4, "-", IG}};
constexpr Field kSHPR2[] = {{28, 4, "PRI_11", RW}, {24, 4, "-", IG}, {0, 24, "-", RS}};
constexpr Field kSHPR3[] = {{28, 4, "PRI_15", RW}, {24, 4, "-", IG}, {20, 4, "PRI_14", RW},
                            {16, 4, "-", IG},      {0, 16, "-", RS}};
constexpr Field kSHCSR[] = {{19, 13, "-", RS}, {16, 3, "USGFAULTENA|BUSFAULTENA|MEMFAULTENA", TG},
                            {0, 16, "fault active and pending bits", TG}};
constexpr Field kCFSR[] = {{0, 32, "UFSR|BFSR|MMFSR", TG}};
constexpr Field kHFSR[] = {{30, 2, "DEBUG_VT|FORCED", TG}, {2, 28, "-", RS}, {1, 1, "VECTTBL", TG},
                           {0, 1, "-", RS}};
constexpr Field kMMFAR[] = {{0, 32, "MMFAR", TG}};
constexpr Field kBFAR[] = {{0, 32, "BFAR", TG}};
constexpr Field kSTIR[] = {{9, 23, "-", RS}, {0, 9, "INTID", WO}};

static_assert(reg::tiles_exactly(kSTK_CTRL, 32) && reg::tiles_exactly(kSTK_CALIB, 32) &&
              reg::tiles_exactly(kIPR, 32) && reg::tiles_exactly(kIPR10, 32) &&
              reg::tiles_exactly(kICSR, 32) && reg::tiles_exactly(kAIRCR, 32) &&
              reg::tiles_exactly(kCCR, 32) && reg::tiles_exactly(kSHPR1, 32) &&
              reg::tiles_exactly(kSHPR3, 32) && reg::tiles_exactly(kSHCSR, 32) &&
              reg::tiles_exactly(kHFSR, 32) && reg::tiles_exactly(kVTOR, 32) &&
              reg::tiles_exactly(kSCR, 32) && reg::tiles_exactly(kSet1, 32));

constexpr reg::RegDef kRegs[] = {
    reg::make_reg(0x004, "ICTR", 0x1, kICTR),
    reg::make_reg(0x008, "ACTLR", 0, kACTLR),
    reg::make_reg(0x010, "STK_CTRL", 0, kSTK_CTRL),
    reg::make_reg(0x014, "STK_LOAD", 0, kSTK_LOAD),
    reg::make_reg(0x018, "STK_VAL", 0, kSTK_VAL),
    // TENMS: 9000 counts of HCLK / 8 at 72 MHz make 1 ms.
    reg::make_reg(0x01C, "STK_CALIB", 0x0000'2328, kSTK_CALIB),
    reg::make_reg(0x100, "ISER0", 0, kSet0),
    reg::make_reg(0x104, "ISER1", 0, kSet1),
    reg::make_reg(0x180, "ICER0", 0, kClr0),
    reg::make_reg(0x184, "ICER1", 0, kClr1),
    reg::make_reg(0x200, "ISPR0", 0, kSetP0),
    reg::make_reg(0x204, "ISPR1", 0, kSetP1),
    reg::make_reg(0x280, "ICPR0", 0, kClrP0),
    reg::make_reg(0x284, "ICPR1", 0, kClrP1),
    reg::make_reg(0x300, "IABR0", 0, kActive0),
    reg::make_reg(0x304, "IABR1", 0, kActive1),
    reg::make_reg(0x400, "IPR0", 0, kIPR),
    reg::make_reg(0x404, "IPR1", 0, kIPR),
    reg::make_reg(0x408, "IPR2", 0, kIPR),
    reg::make_reg(0x40C, "IPR3", 0, kIPR),
    reg::make_reg(0x410, "IPR4", 0, kIPR),
    reg::make_reg(0x414, "IPR5", 0, kIPR),
    reg::make_reg(0x418, "IPR6", 0, kIPR),
    reg::make_reg(0x41C, "IPR7", 0, kIPR),
    reg::make_reg(0x420, "IPR8", 0, kIPR),
    reg::make_reg(0x424, "IPR9", 0, kIPR),
    reg::make_reg(0x428, "IPR10", 0, kIPR10),
    reg::make_reg(0xD00, "CPUID", 0x411F'C231, kCPUID),  // Cortex-M3 r1p1
    reg::make_reg(0xD04, "ICSR", 0, kICSR),
    reg::make_reg(0xD08, "VTOR", 0, kVTOR),
    reg::make_reg(0xD0C, "AIRCR", 0xFA05'0000, kAIRCR),
    reg::make_reg(0xD10, "SCR", 0, kSCR),
    reg::make_reg(0xD14, "CCR", 0, kCCR),  // STKALIGN resets to 0 on r1p1
    reg::make_reg(0xD18, "SHPR1", 0, kSHPR1),
    reg::make_reg(0xD1C, "SHPR2", 0, kSHPR2),
    reg::make_reg(0xD20, "SHPR3", 0, kSHPR3),
    reg::make_reg(0xD24, "SHCSR", 0, kSHCSR),
    reg::make_reg(0xD28, "CFSR", 0, kCFSR),
    reg::make_reg(0xD2C, "HFSR", 0, kHFSR),
    reg::make_reg(0xD34, "MMFAR", 0, kMMFAR),
    reg::make_reg(0xD38, "BFAR", 0, kBFAR),
    reg::make_reg(0xF00, "STIR", 0, kSTIR),
};
static_assert(sizeof kRegs / sizeof kRegs[0] == Scs::STIR + 1);

constexpr uint32_t ENABLE = 1u << 0, CLKSOURCE = 1u << 2, COUNTFLAG = 1u << 16;
constexpr uint32_t PENDSTSET = 1u << 26, PENDSTCLR = 1u << 25;
constexpr uint32_t kSysTickException = 15;

}  // namespace

Scs::Scs(BoardCore& board) : RegisterBlock(board, "SCS", map::kScsBase, map::kScsSize, kRegs) {}

uint8_t Scs::systick_priority() const { return static_cast<uint8_t>(reg(SHPR3) >> 24); }
uint32_t Scs::prigroup() const { return (reg(AIRCR) >> 8) & 7u; }
uint32_t Scs::vtor() const { return reg(VTOR); }


uint32_t Scs::filter_write(size_t index, uint32_t old_value, uint32_t written) {
  if (index == AIRCR) {
    // Writes take effect only with VECTKEY = 0x05FA; the register reads 0xFA05 there.
    if ((written >> 16) != 0x05FAu) {
      report(DiagKind::RuleBroken, index, written, "AIRCR written without VECTKEY 0x05FA; ignored");
      return old_value;
    }
    return (written & 0xFFFFu) | 0xFA05'0000u;
  }
  return written;
}

void Scs::on_write(size_t index, uint32_t old_value, uint32_t written) {
  (void)old_value;
  switch (index) {
    case STK_VAL:
      // Any write clears the counter and COUNTFLAG.
      reg(STK_VAL) = 0;
      reg(STK_CTRL) &= ~COUNTFLAG;
      break;
    case STK_CTRL:
      // The HCLK / 8 divider restarts with the counter or a change of clock source.
      if (((reg(STK_CTRL) & ~old_value) & ENABLE) || ((reg(STK_CTRL) ^ old_value) & CLKSOURCE)) prescale_ = 0;
      break;
    case ICSR:
      if (written & PENDSTSET) pending_ = true;
      else if (written & PENDSTCLR) pending_ = false;
      break;
    case AIRCR:
      if (written & 0x5u) report(DiagKind::Unsupported, index, written, "reset request is not modelled; ignored");
      break;
    case ISER0: case ISER1: case ISPR0: case ISPR1: case STIR:
      if (written != 0) {
        report(DiagKind::Unsupported, index, written,
               "device interrupts are not modelled; stored, never delivered");
      }
      if (index == ISER0 || index == ISER1) irq_enabled_[index - ISER0] |= written;
      if (index == ISPR0 || index == ISPR1) irq_pending_[index - ISPR0] |= written;
      break;
    case ICER0: case ICER1: irq_enabled_[index - ICER0] &= ~written; break;
    case ICPR0: case ICPR1: irq_pending_[index - ICPR0] &= ~written; break;
    default: break;
  }
}

uint32_t Scs::on_read(size_t index, uint32_t value, bool side_effects) {
  switch (index) {
    case STK_CTRL:
      if (side_effects && (reg(STK_CTRL) & COUNTFLAG)) {  // COUNTFLAG clears when read
        reg(STK_CTRL) &= ~COUNTFLAG;
        ++board_.changes;
      }
      return value;
    case ICSR:
      return pending_ ? (value | PENDSTSET | (kSysTickException << 12)) : value;
    case ISER0: case ISER1: return irq_enabled_[index - ISER0];
    case ICER0: case ICER1: return irq_enabled_[index - ICER0];
    case ISPR0: case ISPR1: return irq_pending_[index - ISPR0];
    case ICPR0: case ICPR1: return irq_pending_[index - ICPR0];
    default: return value;
  }
}

void Scs::on_reset() {
  pending_ = false;
  prescale_ = 0;
  irq_enabled_[0] = irq_enabled_[1] = 0;
  irq_pending_[0] = irq_pending_[1] = 0;
}

}  // namespace vb
