// The app's lists of the card: recordings (front or rear, with time-lapse
// files), time-lapse files, event pictures with their recordings, and the
// parking events of the event log with their clear command. Times are sent
// as local decimal seconds.
#pragma once

#include <initializer_list>
#include <string>

#include "runtime/bsp_types.h"

void WEBCgiFileListReqCallback(u32 ulConnection);
void WEBCgiTimeLapseVideoListReqCallback(u32 ulConnection);
void WEBCgiEventListReqCallback(u32 ulConnection);
void WEBCgiParkingEventListReqCallback(u32 ulConnection);
void WEBCgiParkingEventListClearCallback(u32 ulConnection);

// The text of the parking event list (log types 14 and 15), at most
// 4096 bytes with its terminator: {"event":[row,row]} or {"event":[]}.
// 0, or -1 when the log query failed.
i32 WEB_BuildParkingEventList(std::string* pstrOut);

// Runs an event-log query (types, user, at most limit rows, 0 for no limit)
// and appends each row's content text unchanged and a comma. Rows are
// dropped once text is longer than stop, and (capacity not 0) when a row
// would leave less than 3 bytes of capacity for the closing "]}" and the
// terminator. 0, or -1 when the query failed.
i32 WEB_QueryLogRows(std::initializer_list<u32> types, const char* user, u32 limit, size_t stop, size_t capacity,
                     std::string* text);
