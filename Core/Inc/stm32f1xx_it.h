/*
 * Exception handlers of the board. The tick handler counts milliseconds; the three
 * exceptions nothing raises (SVCall, debug monitor, PendSV) return at once; every fault ends
 * in an endless loop.
 */
#ifndef STM32F1XX_IT_H
#define STM32F1XX_IT_H

#ifdef __cplusplus
extern "C" {
#endif

void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void SVC_Handler(void);
void DebugMon_Handler(void);
void PendSV_Handler(void);
void SysTick_Handler(void);

#ifdef __cplusplus
}
#endif

#endif /* STM32F1XX_IT_H */
