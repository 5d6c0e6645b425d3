// The app's command catalogue (web_appcmd.cpp).
#pragma once

#include "runtime/bsp_types.h"

// Registers the 61 media, device and equipment commands in their table
// order (the five login commands register apart), then makes the card
// observer of disk 0 and refreshes the card state. 0, or 1 when a
// registration failed ("[%s]:%d Assert Failed !" printed, nothing else done).
u32 WEB_InitMediaCgiFunc();
