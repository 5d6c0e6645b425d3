// The media management centre as start-up and the task table see it.
#pragma once

#include "runtime/bsp_types.h"

// Start-up step: the media management centre's event lists and its entries
// in the peer tables of its neighbours.
u32 MMC_EvtRegInit();
// Entry of task "MMC" (queue 12).
void MMC_CtrlTask();
// Entry of task "WRTIE" (queue 18, never read): the SD-card writer.
void MMC_WriteFileTaskMain();

// A receiver of G-sensor sample text: (text, length, argument), at most 512
// bytes per call.
typedef u32 (*MMC_PF_GSENSOR_RECV)(const char* data, u32 length, void* arg);

// What the media management centre asks of device control, set by device
// control's start-up links (DEVM_LinkPeers). Entries are set at start-up
// only, before the tasks run, and never left null.
struct MMC_S_PEERS {
  // The factory test's start when the MMC task starts
  // (FTEST_StartEquipTestTask); default does nothing.
  void (*pfStartFactoryTest)();
  // A collision's photo is taken: the scene machine's G-sensor static signal
  // with value 1 (ST_SendSignal); default does nothing.
  void (*pfCollisionSnapped)();
  // Registers the track collector as the G-sensor's sample receiver of slot
  // slot (GSENSOR_RegRecvCallback): 0, else refused; default refuses, no
  // G-sensor.
  u32 (*pfGSensorRegRecv)(u32 slot, MMC_PF_GSENSOR_RECV receiver, void* arg);
};
MMC_S_PEERS& MMC_Peers();
