// The overlay's time line: the date and time in the configured format and
// country, six blanks where a speed would stand, padded to 27 characters.
//
// A configuration the time line cannot show (a "web.lang" without "_", an
// unknown country, a character the pack has no glyph for) must not freeze
// the clock on the video: the line is drawn in the product's default format
// instead, and the fallback is traced once per configuration.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "datm/datm_cfg.h"
#include "osd/international.h"
#include "osd/qv_osd.h"
#include "runtime/bsp_time.h"
#include "shell/trace.h"
#include "sysm/sysm_model.h"

namespace {

struct TimeCfg {
  std::string format, language, country;
};

bool EuropeanDefaults() {
  switch (SYSM_GetCurProductModel()) {
    case 13: case 15: case 20: case 21: case 22: case 27: case 28: case 102: case 107: return true;
    default: return false;
  }
}

TimeCfg DefaultCfg() {
  const bool eu = EuropeanDefaults();
  return TimeCfg{eu ? "dd/MM/yyyy HH:mm:ss" : "yyyy-MM-dd HH:mm:ss", eu ? "fr" : "zh", eu ? "FR" : "CN"};
}

// Bounded copy of a configuration text (the record's fields are fixed
// arrays another task may be rewriting).
std::string CfgText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

TimeCfg ConfiguredCfg() {
  TimeCfg cfg = DefaultCfg();
  const DATM_S_CFG_INFO* info = DATM_GetCfgInfo();
  const std::string format = CfgText(info->szFormat, sizeof info->szFormat);
  const std::string lang = CfgText(info->szLang, sizeof info->szLang);
  if (!format.empty()) cfg.format = format;
  if (!lang.empty()) {
    const size_t us = lang.find('_');
    cfg.language = lang.substr(0, us);
    cfg.country = us == std::string::npos ? "" : lang.substr(us + 1);
  }
  return cfg;
}

i32 TimeStr(const TimeCfg& cfg, u32 seconds, char* out, u32* length) {
  struct tm t {};
  BSP_LocalTime(&seconds, &t);
  const u32 ret =
      international_GetLocalTimeStr(cfg.language.c_str(), cfg.country.c_str(), cfg.format.c_str(), &t, out);
  if (ret != 0) {
    std::printf("[%s] international_GetLocalTimeStr failed = %d\n", "qv_osd_GetRtcTimeStr", static_cast<int>(ret));
    return static_cast<i32>(ret);
  }
  *length = static_cast<u32>(std::strlen(out));
  return 0;
}

// The 27-character line of a time text.
bool TimeLine(const char* time, u32 len, char* line) {
  char speed[8] = {0};
  u32 speedLen = 0;
  if (len >= INTERNATIONAL_TIMESTR_MIN) {
    std::printf("%s %d : qv_osd_GetRtcTimeStr error! StrLen %d\n", "qv_osd_showTime", __LINE__, static_cast<int>(len));
    return false;
  }
  if (qv_osd_GetSpeedStr(speed, &speedLen) != 0 || speedLen >= 7) {
    std::printf("%s %d : qv_osd_GetSpeedStr error!\n", "qv_osd_showTime", __LINE__);
    return false;
  }
  std::snprintf(line, QV_OSD_TIME_CHARS + 1, "%s%s%*s", time, speed, static_cast<int>(QV_OSD_TIME_CHARS - len - speedLen),
                "");
  return true;
}

// Traces a fallback once for each configuration that needs one.
void TraceFallback(const TimeCfg& cfg, const char* why) {
  static std::mutex lock;
  static std::string last;
  const std::string key = cfg.language + "_" + cfg.country + "|" + cfg.format + "|" + why;
  std::lock_guard<std::mutex> g(lock);
  if (key == last) return;
  last = key;
  TRACE_ALWAYS("overlay time: %s (web.lang \"%s_%s\", web.format \"%s\"): default format used\n", why,
               cfg.language.c_str(), cfg.country.c_str(), cfg.format.c_str());
}

}  // namespace

i32 qv_osd_GetSpeedStr(char* out, u32* length) {
  if (!out || !length) {
    std::printf("[%s] NULL Point\n", __func__);
    return 1;
  }
  std::strcpy(out, "      ");
  *length = 6;
  return 0;
}

i32 qv_osd_GetRtcTimeStr(u32 seconds, char* out, u32* length) {
  if (!out || !length) return 1;
  return TimeStr(ConfiguredCfg(), seconds, out, length);
}

i32 qv_osd_showTime(u32 region, u32 seconds) {
  if (region >= QV_OSD_RGN_NUM) {
    std::printf("%s %d : input error!\n", __func__, __LINE__);
    return 1;
  }
  const TimeCfg cfg = ConfiguredCfg();
  char time[64] = {0};
  char line[QV_OSD_TIME_CHARS + 1] = {0};
  u32 len = 0;
  i32 ret = TimeStr(cfg, seconds, time, &len);
  if (ret == 0 && !TimeLine(time, len, line)) return 1;
  if (ret == 0) {
    ret = qv_osd_DrawText(region, line);
    if (ret == 0) return 0;
    std::printf("??%s %d, osd(%d) err(%d)!\n", __func__, __LINE__, static_cast<int>(region), ret);
    // A platform refusal is not the text's fault.
    if (ret == -1) return ret;
    TraceFallback(cfg, "a character has no glyph");
  } else {
    TraceFallback(cfg, "the time text cannot be formatted");
  }
  if (TimeStr(DefaultCfg(), seconds, time, &len) != 0 || !TimeLine(time, len, line)) return 1;
  return qv_osd_DrawText(region, line);
}
