// File downloads of the app interface: the place of a requested name on the
// card or in the flash, whole files with byte ranges sent in paced chunks
// under the engine's output-queue limit, memory blocks, and the download
// statistics (web_evtdebug.h) that the preview's time-out and the debug shell
// read.
//
// Every sender runs on the pool worker of its request and answers the
// request itself once its headers are out; an error it returns before that
// is answered by its caller (the URL row handlers, web_filerows.h).
#pragma once

#include <string>

#include "mp4/mp4_dec.h"
#include "runtime/bsp_types.h"

// The byte range of a request ("Range: bytes=..."). A begin or end of -1 is
// missing; length is the count the range names (-1 open-ended, 0 when the
// end lies before the begin).
struct WEB_S_RANGE {
  i64 begin;
  i64 end;
  i64 length;
};
// True when the request carries a range of a form this server reads.
bool WEBGetRequestRange(u32 ulConnection, WEB_S_RANGE* pstRange);
// The same for a header value (tests and callers that hold the text).
bool WEBParseRange(const char* pszValue, WEB_S_RANGE* pstRange);

// A range made concrete against a size: the bytes [begin, begin + count).
// False when no byte of the file is named (begin at or past the size, an
// empty suffix, an end before its begin): the answer is then 416.
bool WEBResolveRange(const WEB_S_RANGE& stRange, u64 ullSize, u64* pullBegin, u64* pullCount);

// The device path of a requested name, by the name rules of the card
// folders; thumbnails of locked and extra photos become the plain thumbnail
// (*pstrName is changed then). 0, 0x77000036 for a name of 2 characters or
// fewer, 0x7700004b for a name that is not a plain base name or whose file
// does not exist (a missing photo is dropped from the index too).
u32 WEBGetAbsolutePathByFileName(std::string* pstrName, std::string* pstrPath);

// Sends the named file, whole or the requested range: keep 1 keeps the
// connection afterwards, anything else ends it; cache 1 sends
// "Cache-Control: max-age=<max-age>", 0 "no-cache". 0 once sent (or the send
// ended early: stop, formatting, stalled or lost peer), or a code before any
// header went out (the caller answers it).
u32 WEB_SendNormalFile(u32 ulConnection, const char* pszName, u32 ulKeep, u32 ulLastModified, u32 ulCache,
                       u32 ulMaxAge);
// The same for a file given by its device path (files the app interface
// makes itself, such as the log export).
u32 WEBSendPathFile(u32 ulConnection, const char* pszName, const std::string& strPath, u32 ulKeep, u32 ulCache,
                    u32 ulMaxAge);

// Sends the time range of the recordings of a list as one MP4 assembled by
// the recombiner (with sound when audio is 1), whole or the requested range.
// 0 once headers went out, 0x7700004b when no recombination could be made
// (nothing sent; the caller answers it).
u32 WEBSendRecombined(u32 ulConnection, const char* pszName, const MP4_FILE_LIST& stList, u32 ulAudio, u32 ulKeep);

// Sends a memory block as a whole reply (200, content type from the name).
u32 WEB_SendMemData(u32 ulConnection, const char* pszName, const u8* pucData, u32 ulSize, u32 ulKeep, u32 ulCache,
                    u32 ulMaxAge);

// Sends the track being collected as one block (200, the connection kept):
// the current buffer of the GPS track for a name with "gpx", of the
// G-sensor track for "gsx", and for "txt" the sport file of that name
// followed by the sport data not yet in it. 0 once sent, 0x7700004b when
// there is no data, or a code of the sport file (nothing sent then).
u32 WEB_SendCurrentxFile(u32 ulConnection, const char* pszName, u32 ulKeep, u32 ulMaxAge);

// Header routines; 0 or 0x1b00000c.
u32 WEBSetContentLength(u32 ulConnection, u64 ullLength);
u32 WEBSetContentRange(u32 ulConnection, u64 ullBegin, u64 ullEnd, u64 ullTotal);
u32 WEBSetAcceptRanges(u32 ulConnection, const char* pszText);

// Bytes per chunk: 1024 while the camera previews (process mode 0), else
// 20480.
u32 WEBGetSendChunkSize();
// The pacing sleep after a chunk (see the pacing unit g_ulDownloadTest).
void WEBDownloadPace(u32 ulBytes, u32 ulFlag, u32 ulFactor);

// The error answer of the picture, video and track downloads: 404 "Not
// Found" with {"errcode":N,"data":{"errcode":N,"data":["0x.."]}}, kept.
void WEBSendDownloadError(u32 ulConnection, u32 ulCode);
