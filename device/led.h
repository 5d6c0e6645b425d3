// LEDs and the power-controller pulse line: the power LED and the parking
// LED on GPIO pins, driven by the LED task (queue 8) from mode requests that
// any component posts. On model 106 the power LED's pin is also the signal
// line to the power controller, which the pulse modes talk to with short
// pulse trains.
#pragma once

#include "runtime/bsp_types.h"

// LED ids: 0 the power LED, 3 the parking LED; 1, 2, 4 and 5 have no record.
enum : u32 { LED_ID_POWER = 0, LED_ID_PARKING = 3, LED_ID_MAX = 5, LED_RECORDS = 6 };

// LED_E_MODE; one tick is 250 ms.
enum LED_E_MODE : u32 {
  LED_MODE_ON = 0,
  LED_MODE_OFF = 1,
  LED_MODE_BLINK_1 = 2,     // 1 tick on, 1 off
  LED_MODE_BLINK_2 = 3,     // 2 / 2
  LED_MODE_BLINK_4 = 4,     // 4 / 4
  LED_MODE_BLINK_8 = 5,     // 8 / 8
  LED_MODE_BLINK_12_1 = 6,  // 12 on, 1 off
  LED_MODE_PULSE_7 = 7,     // pulse trains to the power controller
  LED_MODE_RELEASE = 8,     // line released (no pulse)
  LED_MODE_PULSE_2 = 9,
  LED_MODE_PULSE_1 = 10,
  LED_MODE_PULSE_6 = 11,
  LED_MODE_PULSE_5 = 12,
  LED_MODE_PULSE_4 = 13,
  LED_MODE_PULSE_3 = 14,
  LED_MODE_MAX = 14,
};

// LED_S_RECORD: one LED.
struct LED_S_RECORD {
  u32 ulValid;       // 1 when the LED exists
  u32 ulId;
  u32 ulMode;        // LED_E_MODE
  u32 ulHalfPeriod;  // ticks per phase while blinking
  u32 ulTickCnt;     // ticks since the last toggle
  u32 ulPhase;       // 1 on, 0 off
  void (*pfOn)();
  void (*pfOff)();
};

// The LED table: head word (1 once initialised), a reserved word, a record
// per id.
struct LED_S_TABLE {
  u32 ulHead;
  u32 ulReserved;
  LED_S_RECORD astLed[LED_RECORDS];
};

// Posts message 4700 {p1 led, p2 mode} from queue 8 to queue 8; the send
// result. The task applies at most one request per tick.
u32 LED_SetMode(u32 led, u32 mode);
// The mode word of that LED's record (0 for ids without one).
u32 LED_GetMode(u32 led);
// Clears the table, sets the head word and sets both LEDs up (pins as
// outputs, records valid in mode 1, not driven). A later call puts both
// records back to this state.
void LED_InitTable();
void LED_PowerInit();
void LED_ParkingInit();
// A pulse train of n pulses on the power LED's pin (0: line high, released).
void led_McuPowerCtrl(u32 pulses);

// The task: "LED", queue 8. Every 250 ms one LED_TaskStep.
[[noreturn]] void LED_TASK();
// One pass of the task after its sleep: the blink tick, then at most one
// request from queue 8 (tests drive it pass by pass).
void LED_TaskStep();
