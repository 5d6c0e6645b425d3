// News for the app: the task messages that other components send to the web
// task with source 12.
#pragma once

#include "runtime/bsp_msg.h"

// One news message of queue 9. It owns what the message carries: the heap
// objects of 4502 to 4505, 4904, 4905 and 10003 are freed with free(), the
// media buffer node of 4101 is released with MEM_FreeMem.
void WEB_SubMsgProcMmc(const BSP_S_MSG* pstMsg);
