/*
 * Common definitions of the platform API: status codes and the lock of a peripheral handle.
 */
#ifndef STM32F1XX_HAL_DEF_H
#define STM32F1XX_HAL_DEF_H

#include <stddef.h>
#include <stdint.h>

#include "stm32f1xx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result of a platform operation. */
typedef enum {
  HAL_OK = 0,      /* done */
  HAL_ERROR = 1,   /* refused (bad argument) or failed (no acknowledge, a step timed out) */
  HAL_BUSY = 2,    /* the peripheral or the bus is in use */
  HAL_TIMEOUT = 3  /* a hardware step did not complete in time */
} HAL_StatusTypeDef;

/* Lock of a peripheral handle: an operation refuses a handle that another one holds. */
typedef enum {
  HAL_UNLOCKED = 0,
  HAL_LOCKED = 1
} HAL_LockTypeDef;

/* Marks a parameter or variable as deliberately unused. */
#define UNUSED(X) (void)(X)

#ifdef __cplusplus
}
#endif

#endif /* STM32F1XX_HAL_DEF_H */
