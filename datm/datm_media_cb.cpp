// Apply and get functions of the "media." parameters.
#include "datm/datm_media_cb.h"

#include <cstdio>
#include <cstring>

#include "datm/datm_cfg_peers.h"
#include "datm/datm_media.h"
#include "datm/datm_packet.h"
#include "datm/datm_param.h"
#include "runtime/bsp_msg.h"
#include "runtime/bsp_word.h"

namespace {
// Applies new values of the media parameters and reads some of them back. An update function
// either writes its word of g_MediaInfo itself or hands the value to the peer table, where most
// turn a nonzero result into 1. The two observers work in the other direction: they read the
// observed word out of an operation and post it as a message to the VIDC queue. Their register
// functions attach them to the parameter ids and have to run before a change can reach them.
u32 Word(const void* value) {
  u32 v;
  std::memcpy(&v, value, sizeof v);
  return v;
}
}  // namespace

u32 Media_DatmCapInfoQuery(void* destination) {
  BSP_CopyWords(destination, &g_MediaInfo.stCapInfo, sizeof g_MediaInfo.stCapInfo);
  return 0;
}

u32 Media_DatmCapInfoUpdate(const void* value) {
  // Also replaces ulBigBitRate and ulSmallBitRate, the words behind media.bigrate and
  // media.smallrate, without going through pfSetBitRate.
  BSP_CopyWords(&g_MediaInfo.stCapInfo, value, sizeof g_MediaInfo.stCapInfo);
  return 0;
}

u32 Media_DatmPicSizeQuery(void* destination) {
  BSP_CopyWords(destination, &g_MediaInfo.ulPicSize, sizeof(u32));
  return 0;
}

u32 Media_DatmPicSizeUpdate(const void* value) {
  g_MediaInfo.ulPicSize = Word(value);
  return 0;
}

u32 Media_DatmVidLevelQuery(void* destination) {
  BSP_CopyWords(destination, &g_MediaInfo.ulVidLevel, sizeof(u32));
  return 0;
}

u32 Media_DatmVidLevelUpdate(const void* value) {
  g_MediaInfo.ulVidLevel = Word(value);
  return 0;
}

u32 Media_DatmVidDisModeUpdate(const void* value) {
  u32 mode = Word(value);
  // The comparison needs ulVidDisMode to hold the current mode still. If the new value were stored
  // before this call, each change would look like no change and the switch would be skipped.
  if (mode == g_MediaInfo.ulVidDisMode) {
    std::printf("[%s] will VID_Change stream mode the same(%d) ...\n", __func__, static_cast<int>(mode));
    return 0;
  }
  std::printf("[%s] will VID_Change stream mode(%d) ...\n", __func__, static_cast<int>(mode));
  if (DATM_CfgPeers().pfChangeVidMode(mode) == 0) return 0;
  std::printf("[%s] VID_ChangeMode fail\n", __func__);
  return 1;
}

u32 Media_DatmBigRateUpdate(const void* value) {
  return DATM_CfgPeers().pfSetBitRate(0, Word(value)) != 0 ? 1 : 0;
}

u32 Media_DatmSmallRateUpdate(const void* value) {
  return DATM_CfgPeers().pfSetBitRate(1, Word(value)) != 0 ? 1 : 0;
}

u32 Media_DatmSpeakerValueUpdate(const void* value) {
  // The gain is set first so that the prompt is heard at the new volume; a refused gain returns
  // before the prompt.
  if (DATM_CfgPeers().pfSetVolume(Word(value)) != 0) return 1;
  DATM_CfgPeers().pfPlayPrompt(2);
  return 0;
}

u32 Media_DatmMicSwitchUpdate(const void* value) {
  // Only compares: the switch word is not written here, so storing an accepted value is left to
  // the caller.
  return Word(value) == g_MediaInfo.ulMicSwitch ? static_cast<u32>(DATM_ERR_UNCHANGED) : 0u;
}

u32 Media_DatmGsensorRangeUpdate(const void* value) {
  if (DATM_CfgPeers().pfSetHighG(Word(value)) != 0) return 1;
  std::printf("Set Ok!\n");
  return 0;
}

u32 Media_DatmWdrSwitchUpdate(const void* value) {
  return DATM_CfgPeers().pfSetWdrSwitch(Word(value)) != 0 ? 1 : 0;
}

u32 Media_DatmCycleRecordSpaceUpdate(const void* value) {
  DATM_CfgPeers().pfSetCycleRecordSpace(Word(value));
  return 0;
}

u32 Media_DatmMirrorUpdate(const void* value) {
  DATM_CfgPeers().pfSetVpssMirror(Word(value));
  return 0;
}

u32 Media_DatmGpsStateUpdate(const void*) { return 0; }

u32 Media_DatmOsdCoverUpdate(const void* value) {
  u32 on = Word(value);
  // Checked before any peer call, so a refused value leaves the display as it was.
  if (on > 1) return 1;
  DATM_CfgPeers().pfSetCoverShow(on);
  for (u32 region = 0; region <= 8; ++region) DATM_CfgPeers().pfSetRngPos(region);
  return 0;
}

u32 Media_DatmOsdOffUpdate(const void* value) {
  static const u32 kRegions[] = {6, 7, 8, 0, 1, 2, 3, 4, 5};
  // The parameter says "off" while the peer takes a show flag, so the sense is inverted: 1 gives
  // show 0, and 0 or 2 gives show 1.
  u32 show = Word(value) == 1 ? 0 : 1;
  std::fputs(show ? "Will set osd to open ......\n" : "Will set osd to close ......\n", stdout);
  for (u32 region : kRegions) DATM_CfgPeers().pfSetRngShow(region, show);
  return 0;
}

u32 Media_DatmVidClipRectUpdate(const void* value) {
  u32 rect[MEDIA_CLIP_RECT_WORDS];
  // Reads 16 bytes, so value must point to all four words of the rectangle.
  std::memcpy(rect, value, sizeof rect);
  return DATM_CfgPeers().pfSetClipRect(rect) != 0 ? 1 : 0;
}

u32 MEDIA_LdcSwitchUpdate(const void* value) {
  u32 on = Word(value);
  if (on == g_MediaInfo.ulLdcSwitch) return DATM_ERR_UNCHANGED;
  // Stored before the peer call, so code reached through pfSetLdc already reads the new switch.
  g_MediaInfo.ulLdcSwitch = on;
  DATM_CfgPeers().pfSetLdc(on);
  return 0;
}

u32 Media_DatmAntiFogUpdate(const void* value) {
  u32 v = Word(value);
  if (v == g_MediaInfo.ulAntiFogVal) return DATM_ERR_UNCHANGED;
  g_MediaInfo.ulAntiFogVal = v;
  // The record keeps the raw value and only the peer gets the limited one: 300 is stored as 300
  // but passed on as 255. A second 300 therefore compares equal above and counts as unchanged.
  DATM_CfgPeers().pfSetDehaze(v == 0 ? 0 : (v > 255 ? 255 : v));
  return 0;
}

namespace {
// Reads the observed word and posts it to the VIDC task as message id.
u32 PostChange(OperNode* oper, u32 paramId, u16 msgId, const char* failText) {
  u32 v = 0;
  if (DATM_GetObserverValue(oper, paramId, &v, sizeof v) != 0) {
    std::printf("%s\n", failText);
    return 0xFFFFFFFFu;
  }
  // The value travels inside the message, so the receiver does not need the operation node, which
  // goes back to its pool when the content is freed.
  SendMessage(BSP_QUEUE_VIDC, BSP_QUEUE_VIDC, msgId, 0, v, 0);
  return 0;
}

u32 RegisterObserver(u32 paramId, DATM_PF_OBSERVER observer, const char* failText) {
  const u32 ids[1] = {paramId};
  if (CONTENT_ObserverRegister(ids, 1, observer) == 0) return 0;
  std::printf("%s\n", failText);
  return 0xFFFFFFFFu;
}
}  // namespace

u32 Media_DatmVideoStreamObserver(OperNode* oper) {
  return PostChange(oper, DATM_ID_MEDIA_PICSIZE, MEDIA_VIDEO_STREAM_CHANGE, "Media_DatmVideoStreamObserver fail!");
}

u32 Media_DatmDisplayLvlObserver(OperNode* oper) {
  return PostChange(oper, DATM_ID_MEDIA_VIDLEVEL, MEDIA_DISPLAY_LVL_CHANGE, "Media_DatmDisplayLvlObserver fail!");
}

u32 Media_DatmRegisterVideoStreamObserver() {
  return RegisterObserver(DATM_ID_MEDIA_PICSIZE, Media_DatmVideoStreamObserver,
                          "Media_DatmRegisterVideoStreamObserver fail!");
}

u32 Media_DatmRegisterDisplayLvlObserver() {
  return RegisterObserver(DATM_ID_MEDIA_VIDLEVEL, Media_DatmDisplayLvlObserver,
                          "Media_DatmRegisterDisplayLvlObserver fail!");
}
