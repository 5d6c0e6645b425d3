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
//  - the low-speed ADC: a write of 1 to its start register 0x200B001C
//    converts the supply voltage (PLAT_SetSupplyVoltage, default 5.0 V) to
//    round(volts x 256 / 6.6), cut to 0..255, read at 0x200B000C;
//  - the pulse recorder: level changes of the power-controller request line
//    (GPIO5 bit 3) and the power LED / pulse line (GPIO5 bit 7) with their
//    times, for checking pulse trains (the controller takes no action);
//  - plain memory (0 until written) everywhere else.
//
// The G-sensor on "/dev/i2c-1" (address 0x30; 8-bit register and data only):
// variant 0 answers 0xF8 in register 0x00 and resets its registers on 0xB6 in
// 0x14; variant 1 answers 0x11 in 0x0F. The variant is that of the state file
// "gsensor-variant" ("0" or "1", default 1) or PLAT_GsensorPowerOn. Axis data
// follow the acceleration (at rest 0, 0, 1000 mg) by the programmed range:
// variant 0 a signed high byte in 3/5/7, variant 1 16-bit little-endian in
// 0x28..0x2D; variant 1's status 0x27 always shows data ready (each read
// presents the next scripted sample), 0x39 the click status; variant 0's
// 0x09 bit 3 is the no-motion status (2 s without a shake), its self-test
// codes 0x11..0x17 in 0x32 deflect the axis by +-20 counts. A shake above the
// programmed high-g (variant 0: 0x17 bits 0..2, 0x26 x step of the range) or
// click / threshold (variant 1: 0x38 with 0x3A, or 0x30 with 0x32, x step of
// 0x23's range) level raises the interrupt line: board event 0.
//
// The board driver behind netlink protocol 31: a program registers (type 0)
// and leaves (type 1) with 16-byte messages, logged in the board log; board
// events go only to a registered program.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/plat_types.h"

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

// Supply voltage for the ADC (state file "voltage", so a running camapp sees
// the board command's value). 0 or -1.
int PLAT_SetSupplyVoltage(double volts);

// One level change of a recorded line (bit 3 request line, bit 7 pulse line).
struct PLAT_S_PULSE_EDGE {
  u32 bit;
  u32 level;
  u64 ms;  // steady clock, milliseconds
};
std::vector<PLAT_S_PULSE_EDGE> PLAT_PulseEdges();
void PLAT_PulseClear();

// The G-sensor model. PowerOn puts the chip of a variant in its reset state
// with the car at rest and no faults (tests).
void PLAT_GsensorPowerOn(int variant);
// A jolt of mg on the x axis lasting ms; 1 when it crossed the programmed
// threshold (the interrupt line fires), else 0.
int PLAT_GsensorShake(double mg, u32 ms);
void PLAT_GsensorSetAccel(double x, double y, double z);
struct PLAT_S_GSENSOR_SAMPLE {
  double x, y, z;
};
// Samples presented one per data-ready poll (variant 1), then the last stays.
void PLAT_GsensorScript(const PLAT_S_GSENSOR_SAMPLE* samples, size_t count);
// The next count transfers on the bus fail.
void PLAT_GsensorFailTransfers(int count);
// Variant 1's click interrupt status stays set.
void PLAT_GsensorClickStuck(bool stuck);
// Variant 0's self-test no longer deflects axis (0..2); -1 repairs it.
void PLAT_GsensorBreakSelfTest(int axis);
u8 PLAT_GsensorReg(u8 reg);
// The register writes the chip took, oldest first.
struct PLAT_S_I2C_WRITE {
  u8 reg, value;
};
std::vector<PLAT_S_I2C_WRITE> PLAT_GsensorWrites();
void PLAT_GsensorClearWrites();
// The interrupt threshold programmed now (mg), or -1 when it is off.
double PLAT_GsensorThreshold();

// The image sensor on "/dev/i2c-0" (address 0x42, after the 16-bit register
// request; 8-bit data): a write is {register low, register high, value}, a
// read passes {register low, register high} and receives the value in byte
// 0. Register 0x302A holds the revision (0xB1 unless the state file
// "sensor-rev" or PLAT_ImageSensorPowerOn says otherwise); 0x0103 = 1 resets
// the registers. Every write is logged, also as "0xRRRR 0xVV" lines in
// "<root>/board/log/sensor-i2c.log" for a running camapp.
struct PLAT_S_I2C_WRITE16 {
  u16 reg;
  u8 value;
};
// Puts the chip of a revision in its reset state and clears the log (tests).
void PLAT_ImageSensorPowerOn(u8 revision);
// The revision the next camapp on this board finds (state file). 0 or -1.
int PLAT_WriteImageSensorRevisionFile(u8 revision);
// The next count opens of the bus fail.
void PLAT_ImageSensorFailOpens(int count);
u8 PLAT_ImageSensorReg(u16 reg);
std::vector<PLAT_S_I2C_WRITE16> PLAT_ImageSensorWrites();
void PLAT_ImageSensorClearWrites();
// The exposure the registers set now: integration time in lines and analog
// gain (1024 = 1x).
void PLAT_ImageSensorExposure(u32* lines, u32* gainX1024);

// The board driver: sends event {id, value} to the registered program; 0, or
// -1 when no program is registered.
int PLAT_BoardEvent(u32 eventId, u32 value);
// 0 with the registered program's pid, or -1 when none is registered.
int PLAT_BoardRegisteredPid(u32* pid);
// Posts a request line to the board driver of the running camapp ("shake
// MG", "event ID VALUE"); served within about 20 ms while camapp runs.
int PLAT_PostBoardRequest(const std::string& text);
