// Core interrupt set-up: AIRCR priority grouping, exception priorities, SysTick.
#include "stm32f1xx_hal.h"

namespace {

constexpr uint32_t kPrioShift = 8u - __NVIC_PRIO_BITS;  // levels live in bits [7:4]

// Bits of the priority byte that are pre-emption priority under a PRIGROUP value: the byte
// is split after bit PRIGROUP, so (7 - PRIGROUP) of the top bits pre-empt, capped at the
// four implemented ones.
uint32_t preempt_bits(uint32_t prigroup) {
  const uint32_t bits = 7u - prigroup;
  return bits > __NVIC_PRIO_BITS ? __NVIC_PRIO_BITS : bits;
}

// Writes one priority byte (already shifted into bits [7:4]) in a word-wide register.
void write_priority_byte(PK_REG32& reg, uint32_t byte_index, uint32_t value) {
  const uint32_t shift = 8u * byte_index;
  reg = (static_cast<uint32_t>(reg) & ~(0xFFu << shift)) | ((value & 0xFFu) << shift);
}

}  // namespace

extern "C" {

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
  const uint32_t aircr = SCB->AIRCR;
  // The key must accompany every write; reading returns its complement in the same field.
  SCB->AIRCR = (aircr & ~(SCB_AIRCR_VECTKEY | SCB_AIRCR_PRIGROUP)) | SCB_AIRCR_VECTKEY_WRITE |
               ((PriorityGroup & 7u) << SCB_AIRCR_PRIGROUP_Pos);
}

void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority) {
  const uint32_t prigroup = (static_cast<uint32_t>(SCB->AIRCR) & SCB_AIRCR_PRIGROUP) >>
                            SCB_AIRCR_PRIGROUP_Pos;
  const uint32_t pre_bits = preempt_bits(prigroup);
  const uint32_t sub_bits = __NVIC_PRIO_BITS - pre_bits;
  const uint32_t level = ((PreemptPriority & ((1u << pre_bits) - 1u)) << sub_bits) |
                         (SubPriority & ((1u << sub_bits) - 1u));
  const uint32_t value = level << kPrioShift;

  const int n = static_cast<int>(IRQn);
  if (n >= 0 && n < static_cast<int>(PK_DEVICE_IRQ_COUNT)) {
    const uint32_t irq = static_cast<uint32_t>(n);
    write_priority_byte(NVIC->IPR[irq / 4u], irq % 4u, value);
    return;
  }
  // System handlers: exception number 16 + n; SHPR1 holds exceptions 4-7, SHPR2 8-11,
  // SHPR3 12-15, one byte each.
  const int exception = 16 + n;
  if (exception < 4 || exception > 15) return;
  const uint32_t e = static_cast<uint32_t>(exception);
  PK_REG32* const shpr[3] = {&SCB->SHPR1, &SCB->SHPR2, &SCB->SHPR3};
  write_priority_byte(*shpr[(e - 4u) / 4u], e % 4u, value);
}

uint32_t HAL_SYSTICK_Config(uint32_t TicksNumb) {
  if (TicksNumb == 0u || TicksNumb - 1u > STK_LOAD_RELOAD) return 1u;
  SysTick->LOAD = TicksNumb - 1u;
  SysTick->VAL = 0u;  // restart the count from the new period, clear COUNTFLAG
  SysTick->CTRL = STK_CTRL_CLKSOURCE | STK_CTRL_TICKINT | STK_CTRL_ENABLE;
  return 0u;
}

}  // extern "C"
