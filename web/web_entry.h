// The app interface as the task table sees it.
#pragma once

#include "runtime/bsp_msg.h"
#include "runtime/bsp_types.h"

// Start-up step before the tasks run: points the neighbours' tables at the
// app interface (the G-sensor's data receiver).
void WEB_InitPeers();
// Entry of task "WEB" (queue 9): builds the app interface, starts the HTTP
// server on port 80 and serves the queue; returns only when a start-up step
// fails (the app interface is then not served; the other tasks go on).
void WEB_TaskMain();
// One message of queue 9: sources other than 0, 6, 7, 9, 10 and 12 are
// dropped; id 1 is a web timer expiry; any other id from source 12 is news
// for the app; everything else is dropped.
void WEB_MessageProc(const BSP_S_MSG* pstMsg);
// Entry of task "NETADPT" (queue 10, never read): the live-stream adapter
// (web/web_preview.h).
#include "web/web_preview.h"
