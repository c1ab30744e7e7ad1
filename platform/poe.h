/*
 * PoE controller library of the gateway: the power budget and the four
 * Power-over-Ethernet ports of the PSE controller.
 *
 * Ports are numbered from 0.  Every call returns 0 on success and a nonzero
 * value on failure (an unknown port, an unknown code, a controller that
 * cannot be reached); out arguments are left as they were on failure.
 * Every process that calls the library sees the same controller.
 *
 * Units and codes:
 *   power limit         total power budget, watts
 *   supply voltage      0.1 V
 *   temperature limit   degrees Celsius
 *   port standard       POE_STD_AF / POE_STD_AT
 *   port work mode      POE_MODE_DISABLE / POE_MODE_NORMAL / POE_MODE_FORCE_ON
 *   power status        1 delivering power, 0 not
 *   detect result       POE_DETECT_*
 *   class result        0 to 4, POE_CLASS_NONE when nothing was classified
 *   class current       mA drawn during classification
 *   PD request power    0.1 W, by the powered device's class
 *   port current        mA
 *   port voltage        0.1 V
 *   port temperature    degrees Celsius
 *
 * This header compiles as C and as C++.
 */
#ifndef GATEWAY_PLATFORM_POE_H
#define GATEWAY_PLATFORM_POE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define POE_PORT_COUNT 4

#define POE_STD_AF 0
#define POE_STD_AT 1

#define POE_MODE_DISABLE 0
#define POE_MODE_NORMAL 1
#define POE_MODE_FORCE_ON 2

#define POE_DETECT_UNKNOWN 0
#define POE_DETECT_SHORT 1
#define POE_DETECT_VALID 4
#define POE_DETECT_OPEN 6

#define POE_CLASS_NONE 7

/* Brings the library's configuration up; must come first in a program that
 * drives the controller.  Nonzero: the controller cannot be reached. */
int poe_conf_init(void);
/* Initialises the controller: ports start detecting and powering. */
int poe_init(void);
/* Prints the controller's state on standard output. */
int poe_dump(void);
/* Resets the controller to its power-on state (not initialised, defaults). */
int poe_reset(void);

int poe_set_power_limit(uint16_t watts);
int poe_get_power_limit(uint16_t *pWatts);
int poe_get_supply_voltage(uint16_t *pVoltage);
int poe_get_temper_limit(uint16_t *pDegrees);

int poe_set_port_work_mode(uint32_t port, uint8_t mode);
int poe_set_af_at_mode(uint32_t port, uint8_t standard);
int poe_get_port_std(uint32_t port, uint8_t *pStandard);
int poe_get_port_mode(uint32_t port, uint8_t *pMode);
int poe_get_port_power_status(uint32_t port, uint8_t *pStatus);
int poe_get_port_detect_result(uint32_t port, uint8_t *pResult);
int poe_get_port_class_current(uint32_t port, uint16_t *pCurrent);
int poe_get_port_class_result(uint32_t port, uint8_t *pClass);
int poe_get_port_pd_req_power(uint32_t port, uint16_t *pPower);
int poe_get_port_poll_current(uint32_t port, uint16_t *pCurrent);
int poe_get_port_poll_voltage(uint32_t port, uint16_t *pVoltage);
int poe_get_port_poll_temper(uint32_t port, uint16_t *pDegrees);

#ifdef __cplusplus
}
#endif

#endif /* GATEWAY_PLATFORM_POE_H */
