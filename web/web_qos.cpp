// Stream rate control (web_qos.h).
#include "web/web_qos.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "media/media_encctl.h"
#include "media/media_info.h"
#include "media/media_ctrl.h"

// Steers the stream's encoder by comparing the bytes offered with the bytes each client slot was
// sent. The add functions fill period 0 of the counters; WEBQosAdjust sums three periods, moves
// the level by at most one step up or down before applying the cap, and shifts the history. The
// shift leaves period 0 standing, so WEBQosResetSecond has to follow, or the same bytes count
// again. A higher level means a lower bit rate.
const WEB_S_QOS_LEVEL m_astQosLvTable[WEB_QOS_LEVELS] = {
    {30, 3, 20}, {15, 2, 8}, {8, 2, 5}, {4, 1, 2}, {4, 1, 2},
};
u32 m_ulWebDropLvl = 0;

namespace {

WEB_S_QOS_CTRL m_stWebQosCtrl;
// The counters are statistics added to from several threads; the lock keeps
// each addition and the shift whole.
std::mutex s_lock;

const u32 kOutRate[WEB_QOS_LEVELS] = {0, 15, 10, 5, 5};  // 0: the sensor rate

void Shift() {
  for (u32 i = 0; i < WEB_QOS_SLOTS; ++i) {
    m_stWebQosCtrl.aulSent[2][i] = m_stWebQosCtrl.aulSent[1][i];
    m_stWebQosCtrl.aulSent[1][i] = m_stWebQosCtrl.aulSent[0][i];
  }
  m_stWebQosCtrl.aslOffered[2] = m_stWebQosCtrl.aslOffered[1];
  m_stWebQosCtrl.aslOffered[1] = m_stWebQosCtrl.aslOffered[0];
}

}  // namespace

WEB_S_QOS_ENCODER& WEB_QosEncoder() {
  static WEB_S_QOS_ENCODER enc{QVCam_SetRc, QVCam_SetEncFrm};
  return enc;
}

void WEBQosInit() {
  std::lock_guard<std::mutex> g(s_lock);
  m_stWebQosCtrl = WEB_S_QOS_CTRL{};
  // Minus one marks a period without data, so the first two WEBQosAdjust calls only shift and the
  // third is the first to judge.
  m_stWebQosCtrl.aslOffered[1] = -1;
  m_stWebQosCtrl.aslOffered[2] = -1;
  m_ulWebDropLvl = 0;
}

void WEBQosAddOffered(u32 bytes) {
  std::lock_guard<std::mutex> g(s_lock);
  m_stWebQosCtrl.aslOffered[0] += static_cast<i32>(bytes);
}

void WEBQosAddSent(u32 bytes, u32 slot) {
  if (slot >= WEB_QOS_SLOTS) return;
  std::lock_guard<std::mutex> g(s_lock);
  m_stWebQosCtrl.aulSent[0][slot] += bytes;
}

void WEBQosResetSecond() {
  std::lock_guard<std::mutex> g(s_lock);
  for (u32& w : m_stWebQosCtrl.aulSent[0]) w = 0;
  m_stWebQosCtrl.aslOffered[0] = 0;
}

u32 WEBQosGetDropThreshold() {
  std::lock_guard<std::mutex> g(s_lock);
  return static_cast<u32>(m_astQosLvTable[m_stWebQosCtrl.ulLevel].slDropThreshold);
}

u32 WEBQosGetLowerThreshold() {
  std::lock_guard<std::mutex> g(s_lock);
  const u32 lvl = m_stWebQosCtrl.ulLevel;
  return static_cast<u32>(m_astQosLvTable[lvl == 0 ? 0 : lvl - 1].slDropThreshold);
}

void WEBQosApply(u32 level, u32 rateOnly) {
  if (level >= WEB_QOS_LEVELS) return;
  // Each level halves the rate: 4000 becomes 1000 at level 2.
  const u32 rate = g_MediaInfo.stCapInfo.ulSmallBitRate >> level;
  WEB_QosEncoder().pfSetRc(1, 0, rate, 0, 0);
  if (rateOnly == 0) {
    const u32 sensor = g_SensorFps;
    WEB_QosEncoder().pfSetEncFrm(1, sensor, kOutRate[level] == 0 ? sensor : kOutRate[level]);
  }
}

void WEBQosAdjust(u32 clients, u32 cap) {
  u32 level = 0, old = 0;
  {
    std::lock_guard<std::mutex> g(s_lock);
    WEB_S_QOS_CTRL& q = m_stWebQosCtrl;
    if (q.aslOffered[1] < 0 || q.aslOffered[2] < 0) {
      Shift();
      return;
    }
    const double total = static_cast<double>(q.aslOffered[0]) + q.aslOffered[1] + q.aslOffered[2];
    old = level = q.ulLevel;
    const u32 m = clients > WEB_QOS_SLOTS ? WEB_QOS_SLOTS : clients;
    bool allLow = true, someHigh = false;
    for (u32 i = 0; i < m; ++i) {
      const double got = static_cast<double>(q.aulSent[0][i]) + q.aulSent[1][i] + q.aulSent[2][i];
      // With 3000 bytes offered, the level rises if every client got under 2100, falls if one got
      // 2700 or more, and otherwise stays. With nothing offered, zero meets both limits, so it
      // falls.
      if (got >= 0.7 * total) allLow = false;
      if (got >= 0.9 * total) someHigh = true;
    }
    if (m == 0 || allLow) {
      if (level < WEB_QOS_LEVELS - 1) ++level;
    } else if (someHigh && level > 0) {
      --level;
    }
    if (level > cap) level = cap;
    Shift();
    q.ulLevel = level;
  }
  if (level != old) {
    m_ulWebDropLvl = level;
    // The lock is already released, so senders can keep counting during the encoder calls and the
    // pause. A nonzero cap also acts as rateOnly, leaving the frame rate untouched.
    WEBQosApply(level, cap);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void WEBQosReset() {
  u32 level;
  {
    std::lock_guard<std::mutex> g(s_lock);
    level = m_stWebQosCtrl.ulLevel;
  }
  // Must come before WEBQosInit, which zeroes the level without touching the encoder.
  if (level != 0) WEBQosApply(0, 0);
  WEBQosInit();
}

WEB_S_QOS_CTRL WEBQosSnapshot() {
  std::lock_guard<std::mutex> g(s_lock);
  return m_stWebQosCtrl;
}
