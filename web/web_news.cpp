// The web task's handling of news messages (web_news.h): card and recording
// news, new and deleted files, snapshots, scene changes and update results.
// Whatever a message carries is released here exactly once.
#include "web/web_news.h"

#include <cstdlib>

#include "media/mem_pool.h"
#include "web/web_trace.h"

void WEB_SubMsgProcMmc(const BSP_S_MSG* msg) {
  switch (msg->usMsgID) {
    case MEDIA_RECORD_STATE_PUSH:
      return;
    case MMC_APP_SNAP:
      if (msg->slParam1 != 0) MEM_FreeMem(BSP_WordToPtr<MEM_S_FRAME_NODE>(msg->slParam1));
      return;
    case MMC_DB_NORMAL_FILE_ADD_PUSH:
    case MMC_DB_NORMAL_FILE_DEL_PUSH:
    case MMC_DB_EVT_FILE_ADD_PUSH:
    case MMC_DB_EVT_FILE_DEL:
    case MMC_COLLECT_GPS_TAR_PUSH:
    case MMC_COLLECT_GPS_FILE_PUSH:
    case MMC_COLLECT_SPORT_FILE_PUSH:
      std::free(BSP_WordToPtr<void>(msg->slParam1));
      return;
    default:
      WEB_TRACE_ERROR("\r\n WEB Task: Message(%d) has not been processed...\r\n", msg->usMsgID);
  }
}
