// Apply and get functions of the "media." rows of the parameter registry.
//
// They run on the CFGPVD task inside a provider update, after the value
// check and before the value is stored, and act on the media layer through
// the neighbour-call table (datm_cfg_peers.h). Apply functions take the
// address of the new value (a u32 unless stated) and return 0 accept,
// DATM_ERR_UNCHANGED accept without saving, or 1 refuse; get functions
// fill the destination and return 0.
#pragma once

#include "datm/datm_center.h"
#include "runtime/bsp_types.h"

u32 Media_DatmCapInfoQuery(void* destination);        // 44-byte capture record
u32 Media_DatmCapInfoUpdate(const void* value);       // 44-byte capture record
u32 Media_DatmPicSizeQuery(void* destination);
u32 Media_DatmPicSizeUpdate(const void* value);
u32 Media_DatmVidLevelQuery(void* destination);
u32 Media_DatmVidLevelUpdate(const void* value);
// Same mode: 0 without a switch; else switches the video mode, 1 on failure.
u32 Media_DatmVidDisModeUpdate(const void* value);
// Bit rate of stream 0 (main) / 1 (sub); 1 when the encoder refuses.
u32 Media_DatmBigRateUpdate(const void* value);
u32 Media_DatmSmallRateUpdate(const void* value);
// Speaker gain, then voice prompt 2; 1 when the gain cannot be set.
u32 Media_DatmSpeakerValueUpdate(const void* value);
// DATM_ERR_UNCHANGED when equal to the stored switch, else 0.
u32 Media_DatmMicSwitchUpdate(const void* value);
// G-sensor high-g threshold; 1 when that fails.
u32 Media_DatmGsensorRangeUpdate(const void* value);
// Wide-dynamic-range compression; 1 when that fails.
u32 Media_DatmWdrSwitchUpdate(const void* value);
u32 Media_DatmCycleRecordSpaceUpdate(const void* value);
u32 Media_DatmMirrorUpdate(const void* value);
u32 Media_DatmGpsStateUpdate(const void* value);
// Values other than 0 and 1 are refused with 1.
u32 Media_DatmOsdCoverUpdate(const void* value);
// 1 hides, any other value shows, regions 6, 7, 8, 0 to 5.
u32 Media_DatmOsdOffUpdate(const void* value);
// Four words into the capture configuration; 1 when media refuses them.
u32 Media_DatmVidClipRectUpdate(const void* value);
// Store the switch / dehaze value and act; DATM_ERR_UNCHANGED when unchanged.
u32 MEDIA_LdcSwitchUpdate(const void* value);
u32 Media_DatmAntiFogUpdate(const void* value);

// Observers of "media.picsize" and "media.vidlevel" (CFGPVD task): send 3000
// / 3001 with the new value to the VIDC task; -1 when it cannot be read.
u32 Media_DatmVideoStreamObserver(OperNode* oper);
u32 Media_DatmDisplayLvlObserver(OperNode* oper);
// Their registration by the media start-up: 0, or -1.
u32 Media_DatmRegisterVideoStreamObserver();
u32 Media_DatmRegisterDisplayLvlObserver();
