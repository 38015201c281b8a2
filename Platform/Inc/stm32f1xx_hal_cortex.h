/*
 * Core interrupt set-up: priority grouping, exception priorities and the SysTick timer.
 */
#ifndef STM32F1XX_HAL_CORTEX_H
#define STM32F1XX_HAL_CORTEX_H

#include "stm32f1xx_hal_def.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Priority groupings, named by the number of pre-emption bits out of the four implemented;
 * the values are the AIRCR.PRIGROUP encodings that give that split. */
#define NVIC_PRIORITYGROUP_0 0x7u /* 0 pre-emption bits, 4 sub-priority bits */
#define NVIC_PRIORITYGROUP_1 0x6u /* 1 and 3 */
#define NVIC_PRIORITYGROUP_2 0x5u /* 2 and 2 */
#define NVIC_PRIORITYGROUP_3 0x4u /* 3 and 1 */
#define NVIC_PRIORITYGROUP_4 0x3u /* 4 pre-emption bits, none of sub-priority */

/* Writes the grouping (one of NVIC_PRIORITYGROUP_*) into AIRCR.PRIGROUP. */
void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup);

/* Sets the priority of an exception or interrupt: the pre-emption and sub-priority levels are
 * combined by the current grouping into the four implemented bits. Only the system exceptions
 * with a configurable priority (MemManage to SysTick) and IRQs 0 to 42 are accepted; others
 * are left alone. */
void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority);

/* Starts SysTick on HCLK with a period of TicksNumb clocks and its interrupt enabled; the
 * count restarts from the new period. Returns 0, or 1 (nothing changed) when TicksNumb is 0
 * or above 2^24. */
uint32_t HAL_SYSTICK_Config(uint32_t TicksNumb);

#ifdef __cplusplus
}
#endif

#endif /* STM32F1XX_HAL_CORTEX_H */
