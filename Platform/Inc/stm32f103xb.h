/*
 * STM32F103 of the medium-density line (x8/xB): exception and interrupt numbers, the memory
 * map of the peripherals the firmware drives, and their register blocks (RM0008 names).
 *
 * Register blocks are laid over their base addresses through PK_PERIPH, so on the PC each
 * instance refers to the virtual board's model of that block. Only the blocks below exist in
 * this layer; the firmware touches no other peripheral.
 */
#ifndef STM32F103XB_H
#define STM32F103XB_H

#include <stdint.h>

#include "core_cm3.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Exception and interrupt numbers (IRQ n is exception 16 + n) ------------------------------- */

typedef enum {
  NonMaskableInt_IRQn = -14,
  HardFault_IRQn = -13,
  MemoryManagement_IRQn = -12,
  BusFault_IRQn = -11,
  UsageFault_IRQn = -10,
  SVCall_IRQn = -5,
  DebugMonitor_IRQn = -4,
  PendSV_IRQn = -2,
  SysTick_IRQn = -1,
  WWDG_IRQn = 0,
  PVD_IRQn = 1,
  TAMPER_IRQn = 2,
  RTC_IRQn = 3,
  FLASH_IRQn = 4,
  RCC_IRQn = 5,
  EXTI0_IRQn = 6,
  EXTI1_IRQn = 7,
  EXTI2_IRQn = 8,
  EXTI3_IRQn = 9,
  EXTI4_IRQn = 10,
  DMA1_Channel1_IRQn = 11,
  DMA1_Channel2_IRQn = 12,
  DMA1_Channel3_IRQn = 13,
  DMA1_Channel4_IRQn = 14,
  DMA1_Channel5_IRQn = 15,
  DMA1_Channel6_IRQn = 16,
  DMA1_Channel7_IRQn = 17,
  ADC1_2_IRQn = 18,
  USB_HP_CAN_TX_IRQn = 19,
  USB_LP_CAN_RX0_IRQn = 20,
  CAN_RX1_IRQn = 21,
  CAN_SCE_IRQn = 22,
  EXTI9_5_IRQn = 23,
  TIM1_BRK_IRQn = 24,
  TIM1_UP_IRQn = 25,
  TIM1_TRG_COM_IRQn = 26,
  TIM1_CC_IRQn = 27,
  TIM2_IRQn = 28,
  TIM3_IRQn = 29,
  TIM4_IRQn = 30,
  I2C1_EV_IRQn = 31,
  I2C1_ER_IRQn = 32,
  I2C2_EV_IRQn = 33,
  I2C2_ER_IRQn = 34,
  SPI1_IRQn = 35,
  SPI2_IRQn = 36,
  USART1_IRQn = 37,
  USART2_IRQn = 38,
  USART3_IRQn = 39,
  EXTI15_10_IRQn = 40,
  RTCAlarm_IRQn = 41,
  USBWakeUp_IRQn = 42
} IRQn_Type;

/* Device interrupts of the medium-density line: IRQ 0 to 42. */
#define PK_DEVICE_IRQ_COUNT 43u

/* ---- Memory map -------------------------------------------------------------------------------- */

#define FLASH_BASE 0x08000000u  /* main flash */
#define SRAM_BASE 0x20000000u   /* SRAM */
#define PERIPH_BASE 0x40000000u /* peripherals */

#define APB1PERIPH_BASE PERIPH_BASE
#define APB2PERIPH_BASE (PERIPH_BASE + 0x00010000u)
#define AHBPERIPH_BASE (PERIPH_BASE + 0x00020000u)

#define I2C1_BASE (APB1PERIPH_BASE + 0x5400u)
#define PWR_BASE (APB1PERIPH_BASE + 0x7000u)
#define AFIO_BASE (APB2PERIPH_BASE + 0x0000u)
#define GPIOA_BASE (APB2PERIPH_BASE + 0x0800u)
#define GPIOB_BASE (APB2PERIPH_BASE + 0x0C00u)
#define GPIOC_BASE (APB2PERIPH_BASE + 0x1000u)
#define GPIOD_BASE (APB2PERIPH_BASE + 0x1400u)
#define GPIOE_BASE (APB2PERIPH_BASE + 0x1800u)
#define RCC_BASE (AHBPERIPH_BASE + 0x1000u)
#define FLASH_R_BASE (AHBPERIPH_BASE + 0x2000u) /* flash memory interface registers */

#ifdef __cplusplus
}
#endif

/* Register blocks and bit names, one header per peripheral group. */
#include "stm32f1_reg_rcc.h"
#include "stm32f1_reg_gpio.h"
#include "stm32f1_reg_i2c.h"

#endif /* STM32F103XB_H */
