// Control of the simulated board: what tests and the camapp-board command
// drive. Nothing here exists on the camera; firmware code never calls it.
//
// Register space (PLAT_RegRead/PLAT_RegWrite): every write is appended to
// "<root>/board/log/reg.log" as "<uptime> 0x<address> 0x<value>". Models:
//  - the SP805 watchdog at 0x20040000 (LOAD 0x000, VALUE 0x004, CTRL 0x008,
//    INTCLR 0x00C, RIS 0x010, MIS 0x014, LOCK 0xC00 with unlock value
//    0x1ACCE551), counting down at the watchdog clock (10 MHz unless set):
//    the first expiry raises its interrupt and reloads, the second without a
//    clear resets the board;
//  - PL061 GPIO banks 0..11 at 0x20140000 + bank * 0x10000: data-register
//    reads (address bits 9..2 are the pin mask) give the inputs set here for
//    pins whose direction bit (0x400) is clear and the written value for
//    output pins. Pin numbers are bank * 8 + bit;
//  - plain memory (0 until written) everywhere else.
#pragma once

#include <string>

#include "runtime/bsp_types.h"

// Sets a GPIO input pin (kept in "<root>/board/state/gpio/<pin>" so that the
// board command in another process reaches a running camapp). Returns 0, or
// -1 for a pin outside 0..95 or a board without a root.
int PLAT_SetGpioInput(int pin, int value);
// The input level of a pin (0 when never set).
int PLAT_GetGpioInput(int pin);

// Holds or releases the watchdog feeder of this process (test hook). The
// board command does the same for a running camapp through the request file
// "<root>/board/state/wdg-stop".
void PLAT_WdgHoldFeeding(bool hold);

// The watchdog model's clock in Hz (default 10000000: a load of 30000000 is
// 3 seconds). Tests speed it up; counting goes on from the current value.
void PLAT_SetWdgClockHz(u64 hz);

// What a board reset does. By default the reset is logged ("reset <reason>"
// in the register log and the board log), "<reason>" is written to
// "<root>/board/state/restart" and the process ends at once, so scripts/run
// starts camapp again like a rebooted camera. A test installs a hook, which
// is called after the logging instead of ending the process (null restores
// the default).
typedef void (*PLAT_ResetHook)(const char* reason);
void PLAT_SetResetHook(PLAT_ResetHook hook);
void PLAT_ResetBoard(const char* reason);

// Puts every register back to its power-on value (tests).
void PLAT_RegPowerOn();
