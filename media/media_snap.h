// Snapshots: the event snapshot of JPEG channel 2 (the full input picture,
// with the EXIF header spliced in front of the encoder's data) for the
// recording side or, for the app's own snapshot, the web task; and the
// 160 x 96 preview picture of JPEG channel 3, handed to the SD-card writer
// or written as a file under "/tmp". One snapshot at a time.
#pragma once

#include "runtime/bsp_types.h"

// The EXIF header: SOI, the JFIF APP0 segment and an APP1 "Exif" segment
// (big-endian TIFF, offsets from byte 30) with maker, model, the two
// date-time fields and a GPS directory of 0xAA fillers.
constexpr u32 MEDIA_EXIF_LEN = 390;
// The encoder's JPEG begins with SOI and an 18-byte APP0: the header
// replaces these 20 bytes.
constexpr u32 MEDIA_JPEG_PREFIX_LEN = 20;
constexpr u32 MEDIA_PREVIEW_NAME_MAX = 32;

// JPEG channels 2 and 3 with their processing channels 0 and 2, and the
// snapshot semaphore (created once). 0 or -1.
i32 media_snap_Init();
// The event snapshot (VIDC task, message 3005): event 0 collision, 1 user,
// 3 app, 6 sport (at most 15); param 1 while recording runs at the normal
// frame rate. 0 when the picture was taken and handed on; -1 when refused
// (prompt 10 without a usable card unless event 3, prompt 9 in playback or
// download mode) or when no picture could be taken.
i32 media_Snap(u32 event, u32 param);
// One preview JPEG written to "/tmp/<dirName>/<YYYYMMDDhhmmss>.jpg": 0 or -1.
i32 media_QuickSnap(const char* dirName);
// One preview JPEG in a pool buffer (type 4) queued for the SD-card writer
// under `name` (at most 32 characters): 0 or -1.
i32 media_PreviewSnap(const char* name);
// Fills the shared header's date-time fields with the local time (and its
// maker and model texts); *exif points at the header, *length 390. 0.
i32 Jpeg_GetExifData(u8** exif, u32* length);
