// Production commands: the debug-shell group "equip" that the production
// line drives (clock, identity files, access-point name, MAC address, LED,
// button, G-sensor, GPS slot, lens and audio checks, configuration reset,
// shell switch-off), and the helpers it shares with the "devm" group and the
// factory test.
#pragma once

#include "runtime/bsp_types.h"

// Registers the "equip" group.
void Equip_RegisterDebugCmd();

// A hexadecimal argument: optional "0x" or "0X", then digits and letters up
// to the first other character, letters taken as hex digits without a range
// check (so "g" counts 16). Null gives 0.
u32 DEVM_HexStrToInt(const char* text);

// The LED check of the production line: `rounds` rounds of the power and
// parking LEDs on (500 ms) and off (500 ms), then the power LED blinking;
// on model 106, whose power LED is the power controller's line, pulse code 1
// for 2 s and code 2 for pulse2Ms instead, then code 3.
void EQUIP_LedRounds(u32 rounds, u32 pulse2Ms);

