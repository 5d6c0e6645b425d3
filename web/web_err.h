// WEB_E_ERR: the error codes the app reads in the "errcode" member of every
// reply. They share the 0x77 range with the JSON binding's own codes
// (0x77000001 to 0x7700001e, middleware/data/qmw_data.h), which reach the app
// too when a handler passes them on; the web framework's 0x1b codes and the
// HTTP engine's 0x76 codes can appear as well.
#pragma once

#include "runtime/bsp_types.h"

enum WEB_E_ERR : u32 {
  WEB_E_ERR_ACTION_FAIL = 0x77000035,      // the requested action failed; session id unreadable
  WEB_E_ERR_PARAM = 0x77000036,            // invalid parameter
  WEB_E_ERR_NOMEM = 0x77000037,            // out of memory
  WEB_E_ERR_NO_DATA = 0x77000038,          // internal data missing (no body buffer)
  WEB_E_ERR_JSON_DECODE = 0x7700003a,      // the request body is not valid JSON for the command
  WEB_E_ERR_JSON_ENCODE = 0x7700003b,      // the reply could not be encoded
  WEB_E_ERR_UNKNOWN_CMD = 0x7700003c,      // unknown command
  WEB_E_ERR_NO_SESSION = 0x7700003d,       // no valid session (also: rights missing)
  WEB_E_ERR_RESOURCE = 0x7700003e,         // an internal resource could not be set up
  WEB_E_ERR_NOT_FOUND = 0x7700003f,        // nothing found; the log query failed
  WEB_E_ERR_UPDATE = 0x77000040,           // a parameter update failed
  WEB_E_ERR_QUERY = 0x77000041,            // a parameter query failed
  WEB_E_ERR_USER_REPLACED = 0x77000042,    // another app user logged in; log out
  WEB_E_ERR_NO_BODY = 0x77000043,          // the request body is missing
  WEB_E_ERR_RANGE = 0x77000044,            // a value is out of range or not allowed
  WEB_E_ERR_MUTE_TIMEOUT = 0x77000045,     // no mute-button press within 18 s
  WEB_E_ERR_SAVE_INT = 0x77000046,         // saving an integer setting failed
  WEB_E_ERR_SAVE_STR = 0x77000047,         // saving a string setting failed
  WEB_E_ERR_SESSION_OPEN = 0x77000049,     // a session could not be opened
  WEB_E_ERR_FILE_EMPTY = 0x7700004b,       // the file is missing or empty
  WEB_E_ERR_FILE_TIME = 0x7700004c,        // the file's modification time cannot be read
  WEB_E_ERR_RECOMB_READ = 0x7700004e,      // a recording could not be read (time-range MP4)
  WEB_E_ERR_USER_FULL = 0x7700004f,        // two app users are logged in already
  WEB_E_ERR_USER_LEVEL = 0x77000050,       // level above 0 while another app user is in
  WEB_E_ERR_SESSION_MAX = 0x77000051,      // the session limit is reached at login
  WEB_E_ERR_APP_SNAP_EVT = 0x77000052,
  WEB_E_ERR_APP_SNAP_TIMEOUT = 0x77000053,
  WEB_E_ERR_APP_SNAP_TOO_FREQUENTLY = 0x77000054,
  WEB_E_ERR_DELETING_FILES = 0x77000056,   // the card is being formatted
  WEB_E_ERR_SD_CARD_EXCEPTTIONAL = 0x77000057,
  WEB_E_ERR_CARD_BUSY = 0x77000059,        // the card is being formatted or is busy
  WEB_E_ERR_PROCESS_MODE = 0x7700005a,     // not allowed in playback or download mode
  WEB_E_ERR_RECORD_BLOCKED = 0x7700005b,   // recording is blocked
};

// Plain codes outside the family.
enum : u32 {
  WEB_ERR_HEADER_LIMIT = 1,   // refused at header time: session limit reached
  WEB_ERR_LOGIN_LIMIT = 123,  // API_RequestSessionID: session limit reached
  WEB_ERR_LOGIN_FAIL = 132,   // API_RequestCertificate: wrong user name or password
  WEB_ERR_BASE_INFO = 322,    // API_GetBaseInfo could not collect its data
};
