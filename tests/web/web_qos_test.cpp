// The rate-control level rule as a table of seconds: what each client
// received of what was offered, the cap, and the level and queue threshold
// that follow; encoder calls are recorded.
#include <gtest/gtest.h>

#include <vector>

#include "media/media_info.h"
#include "web/web_qos.h"

namespace {

std::vector<u32> s_rates;
i32 RecordRc(u32, u32, u32 rate, u32, u32) {
  s_rates.push_back(rate);
  return 0;
}
i32 RecordFrm(u32, u32, u32) { return 0; }

struct Second {
  u32 offered;
  std::vector<u32> received;  // per client slot
};

// Runs one adjustment per second; returns the level after each.
std::vector<u32> RunSeconds(const std::vector<Second>& seconds, u32 cap, std::vector<u32>* thresholds = nullptr) {
  std::vector<u32> levels;
  for (const Second& s : seconds) {
    WEBQosResetSecond();
    WEBQosAddOffered(s.offered);
    for (u32 i = 0; i < s.received.size(); ++i) WEBQosAddSent(s.received[i], i);
    WEBQosAdjust(static_cast<u32>(s.received.size()), cap);
    levels.push_back(m_ulWebDropLvl);
    if (thresholds) thresholds->push_back(WEBQosGetDropThreshold());
  }
  return levels;
}

TEST(WebQos, LevelFollowsWhatClientsReceiveWithinTheCap) {
  WEB_QosEncoder() = WEB_S_QOS_ENCODER{RecordRc, RecordFrm};
  const Second full{1000, {1000}}, half{1000, {500}}, none{1000, {}};
  const Second mixed{1000, {500, 950}}, between{1000, {800}};
  struct Case {
    const char* what;
    std::vector<Second> seconds;
    u32 cap;
    std::vector<u32> levels;
    std::vector<u32> thresholds;
    bool encoderCalled;
  } const cases[] = {
      // The first two seconds only fill the history.
      {"cap 0 keeps level 0", {half, half, half, half, half}, 0, {0, 0, 0, 0, 0}, {30, 30, 30, 30, 30}, false},
      {"full reception stays", {full, full, full, full}, 4, {0, 0, 0, 0}, {30, 30, 30, 30}, false},
      {"half climbs to 4", {half, half, half, half, half, half, half}, 4, {0, 0, 1, 2, 3, 4, 4}, {30, 30, 15, 8, 4, 4, 4}, true},
      {"no clients rise to the cap", {none, none, none, none, none}, 2, {0, 0, 1, 2, 2}, {30, 30, 15, 8, 8}, true},
      {"one good client holds", {mixed, mixed, mixed, mixed}, 4, {0, 0, 0, 0}, {30, 30, 30, 30}, false},
      {"between 0.7 and 0.9 stays", {half, half, half, between, between, between, between}, 4,
       {0, 0, 1, 2, 2, 2, 2}, {30, 30, 15, 8, 8, 8, 8}, true},
  };
  for (const Case& c : cases) {
    WEBQosInit();
    s_rates.clear();
    std::vector<u32> thresholds;
    EXPECT_EQ(c.levels, RunSeconds(c.seconds, c.cap, &thresholds)) << c.what;
    EXPECT_EQ(c.thresholds, thresholds) << c.what;
    EXPECT_EQ(c.encoderCalled, !s_rates.empty()) << c.what;
  }
}

TEST(WebQos, RecoveryLowersTheLevelAndTheBitRateFollows) {
  WEB_QosEncoder() = WEB_S_QOS_ENCODER{RecordRc, RecordFrm};
  g_MediaInfo.stCapInfo.ulSmallBitRate = 2048;
  WEBQosInit();
  s_rates.clear();
  const Second half{1000, {500}}, full{1000, {1000}};
  // The three-second window: full reception lowers the level once it reaches 0.9 of the offer.
  EXPECT_EQ((std::vector<u32>{0, 0, 1, 2, 3, 3, 2, 1}), RunSeconds({half, half, half, half, full, full, full, full}, 4));
  EXPECT_EQ((std::vector<u32>{1024, 512, 256, 512, 1024}), s_rates);
}

}  // namespace
