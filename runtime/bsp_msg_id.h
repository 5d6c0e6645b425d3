// SYS_E_MSG_ID: the one table of task message ids of camapp.
//
// Ids are defined per receiving queue: the id says what the receiving task is
// to do, and the same number may mean related things on two queues (5300 on
// the web and recording queues, 7004 on the web and update queues). The
// comment of each id names its receiving queue, the meaning of sub id and
// parameters, and who owns a heap object carried in a parameter.
#pragma once

#include "runtime/bsp_types.h"

enum SYS_E_MSG_ID : u16 {
  // Queue 9 (WEB), any allowed source: sub id = the web timer's id.
  WEB_TIMER_OUT = 1,
  // Queue 5 (CFGPVD; also handled on queue 4): p1 = the sender's synchronous
  // request record (the sender keeps it and waits), p2 = operation size.
  CONTENT_MSG_PROVIDER = 15,

  // Queue 7 (VIDC).
  MEDIA_VIDEO_STREAM_CHANGE = 3000,  // p1 new value
  MEDIA_DISPLAY_LVL_CHANGE = 3001,   // p1 new value
  MEDIA_AUDIO_PLAY = 3003,           // p1 voice-prompt id 0..27
  MEDIA_EVENT_SNAP = 3005,           // sub event id; p1 1 normal frame rate
  // Queue 9 (WEB).
  MEDIA_PROCESS_MODE_CHANGE = 3006,  // handled, never sent
  MEDIA_RECORD_STATE_PUSH = 3007,    // p1 1 started, 0 stopped; taken, ignored

  // Queue 9 (WEB), source 12: card news for the app.
  MMC_DISK_FULL_WARNNING = 4003,
  MMC_DISK_PULL_OUT_WARNNING = 4004,
  MMC_DISK_PUSH_IN_WARNNING = 4005,
  MMC_DISK_PUSH_IN_MOUNT_FAIL = 4006,
  MMC_DISK_FORMAT_MOUNT_SUCC = 4007,
  MMC_DISK_FORMAT_SUCC_MOUNT_FAIL = 4008,
  MMC_DISK_FORMAT_FAIL = 4009,
  MMC_SD_LED_WARNING = 4011,         // sent with source 19: dropped
  MMC_RECORD_SIZE_WARNNING = 4012,   // handled, never sent
  MMC_RECORD_SIZE_OK = 4013,         // handled, never sent
  MMC_DISK_LIFE_WARNNING = 4014,
  MMC_DISK_HEALTH_WARNNING = 4015,

  // Queue 12 (MMC).
  MMC_SNAP = 4100,  // sub 2; p1 the media buffer node (receiver takes it)
  // Queue 9 (WEB): p1 the snapshot's media buffer node; the web task takes it.
  MMC_APP_SNAP = 4101,
  // Queue 12 (MMC).
  MMC_PIC_FLUSH_TIMER = 4106,   // p1 picture file kind
  MMC_DISK_STATE_TIMER = 4107,  // p1 disk id, p2 disk event 0/1

  // Queue 9 (WEB), source 12: playback-list news. p1 is a heap object that
  // the receiver frees (the sender frees it when the send fails).
  MMC_DB_NORMAL_FILE_ADD_PUSH = 4502,  // p1 heap file record
  MMC_DB_NORMAL_FILE_DEL_PUSH = 4503,  // sub file kind; p1 heap name; p2 detail
  MMC_DB_EVT_FILE_ADD_PUSH = 4504,     // sub count; p1 heap record; p2 detail
  MMC_DB_EVT_FILE_DEL = 4505,          // sub file kind; p1 heap name; p2 detail
  MMC_NEW_PB_FILE_INFO_PUSH = 4508,       // handled, never sent
  MMC_PB_RESOLUTION_CHANGED_PUSH = 4509,  // handled, never sent
  // Queue 12 (MMC): the 10 s card reminder.
  MMC_CHECK_TIMER = 4510,

  // Queue 8 (LED): p1 LED id 0..5, p2 mode 1..14.
  LED_SET_MODE = 4700,
  // Queue 9 (WEB), handled, never sent.
  BT_MATCH_OK = 4750,
  BT_MATCH_TIMEOUT = 4751,
  BT_MUTE_BTN_INT = 4752,

  // Queue 17 (EVTM): sub id = event id.
  EVT_TRIGGER = 4800,
  EVT_KEYL_TRIGGER = 4801,  // sub 6; taken and discarded

  // Queue 12 (MMC): the collection's tar step.
  MMC_COLLECT_TAR_LEFT = 4903,
  // Queue 9 (WEB), source 12: p1 a heap copy of a collected file's name,
  // freed by the receiver; nothing is pushed.
  MMC_COLLECT_GPS_TAR_PUSH = 4904,
  MMC_COLLECT_GPS_FILE_PUSH = 4905,

  // Queue 19 (CTIMER): the 1-second checks.
  CTIMER_CHECK = 5100,

  // Queue 9 (WEB) sub 0 before / 1 after, and queue 12 (MMC) sub 1:
  // p1 scene being entered, p2 scene being left.
  SENCE_CHANGE = 5300,
  // Queue 20 (ST): p1 signal id, p2 signal value.
  ST_SIGNAL = 5301,
  ST_SIGNAL_EX = 5302,  // handled like 5301, never sent

  // Queue 4 (SYSCFG): save the configuration; handled, never sent.
  SYSM_SAVE_SYS_CONFIG = 6000,
  // Queue 9 (WEB), source 12.
  SYSM_POWER_DOWN_PUSH = 6001,
  SYSM_SET_ROUTER_AUTH_RESULT = 6002,  // p1 0 success, 1 failure

  // Queue 14 (UPDATE), source 9.
  UPD_START_UPLOAD_FILE = 7000,
  UPD_END_UPLOAD_FILE = 7001,  // p1 heap path, p2 its length
  UPD_FILE_MD5_CODE = 7002,    // p1 heap MD5 text, p2 33
  // Queue 9 (WEB), source 12.
  UPD_CAM_NEED_UPDATE = 7003,  // p1 1
  // Queue 9 (WEB): p1 1 MD5 mismatch, 2 unpacking failed; queue 14
  // (UPDATE): the upload time-out.
  UPD_FAILED_RESULT = 7004,
  // Queue 14 (UPDATE): factory WiFi check from the card.
  UPD_FACTORY_AUTO_TEST = 7005,

  // Queue 21 (SYSLOG).
  SYSM_LOG_TIMER = 8000,   // p1 period ms, p2 log type row
  SYSM_LOG_INSERT = 8001,  // p1 heap log item, freed by the receiver

  // Queue 9 (WEB), handled, never sent.
  SCAM_CNNT_STATE_CHANGE = 9001,

  // Queue 1 (read by MDBG).
  TELNET_NEW_CONNECTION = 10000,  // p1 client socket, p2 heap logon result
  // Queue 2 (MDBG): sub = session socket (low 16 bits); p1 heap text; p2 length.
  TELNET_TRACE_OUTPUT = 10001,
  TELNET_CLOSE_ALL = 10002,  // queue 1
  // Queue 9 (WEB), source 12: p1 a heap copy of a sport file's name, freed
  // by the receiver; nothing is pushed.
  MMC_COLLECT_SPORT_FILE_PUSH = 10003,
};
