// Locks: a jolt locks the event clip around it, and every loop recording
// that the clip's span touches stays on the card while recording recycles
// the card, before and after the camera starts again. The clip downloads
// through the app holding the jolt, and ffprobe, mediainfo and AtomicParsley
// agree on every track of it.
//
// A 1.5 GB card holds six 150 MiB loop files; with 5 s segments recording
// recycles the oldest free one every 5 s. A clip spans 5 s before and after
// its jolt, so it always touches two or three recordings, and a jolt early
// in a segment names its clip after the recording before the jolt's own.
#include <algorithm>
#include <ctime>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/board.h"
#include "scenario/scenario_fixture.h"
#include "support/command_output.h"
#include "support/mp4_readers.h"

namespace {

const char* const kVideoDir = "/mnt/sd/DCIM/200video";
const int kWindow = 5;  // seconds of a clip before its first jolt and after its last

struct Span {
  long start = 0, end = 0;  // UTC seconds
  bool Overlaps(const Span& o) const { return start < o.end && o.start < end; }
};

long Utc(const std::string& digits) {
  std::tm t{};
  strptime(digits.c_str(), "%Y%m%d%H%M%S", &t);
  return static_cast<long>(timegm(&t));
}

class LockScenario : public ScenarioTest {
 protected:
  // Starts camapp on the small card with 5 s segments and logs the app in
  // once recording runs.
  void StartOnSmallCard() {
    UseSmallPicture(root_);  // the picture is only hashed
    WriteFile(Path("/usr/cfg/record.cfg"), "segmentframes=150\n");
    ASSERT_EQ(RunBoard("sd capacity 1536"), "");
    ASSERT_TRUE(StartAndServe());
    ASSERT_TRUE(Until(300, [&] { return !CardFiles(kVideoDir, kClosedVideo).empty(); })) << app_.Output();
    ASSERT_FALSE(Login().empty()) << app_.Output();
  }

  // Closed loop recordings on the card: name -> span.
  std::map<std::string, Span> Closed() const {
    std::map<std::string, Span> out;
    for (const std::string& n : CardFiles(kVideoDir, kClosedVideo)) {
      const long start = Utc(n.substr(0, 14));
      out[n] = {start, start + std::stol(n.substr(15))};
    }
    return out;
  }

  // Jolts the car some 2 s into a segment and waits until the app's event
  // list shows the event photo with its clip. The photo's time and the
  // clip's name and span.
  void JoltEarlyInASegment(long* jolt, std::string* clip, Span* span) {
    const std::vector<std::string> open = CardFiles(kVideoDir, kOpenVideo);
    ASSERT_TRUE(Until(120, [&] {
      const std::vector<std::string> now = CardFiles(kVideoDir, kOpenVideo);
      return !now.empty() && now != open;
    })) << app_.Output();
    // Not at the segment's very start: a clip of a jolt there begins with
    // the jolt's own recording.
    Pump(2000);
    const std::regex eventPhoto("G_([0-9]{14})_([0-9]{4})_L\\.jpg");
    const std::vector<std::string> before = CardFiles("/mnt/sd/DCIM/201photo", eventPhoto);
    ASSERT_EQ(RunBoard("shake 9000"), "");
    std::string photo;
    ASSERT_TRUE(Until(90, [&] {
      for (const std::string& p : CardFiles("/mnt/sd/DCIM/201photo", eventPhoto))
        if (std::find(before.begin(), before.end(), p) == before.end()) photo = p;
      return !photo.empty();
    })) << app_.Output();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(photo, m, eventPhoto));
    *jolt = Utc(m[1]) + std::stol(m[2]);
    // The group of photos closes on its flush timer (17 s).
    std::string events;
    ASSERT_TRUE(Until(120, [&] {
      events = App("APP_EventListReq");
      *clip = Data(events, ".event[] | select(.imgname == \"" + photo + "\") | .bvideoname");
      return !clip->empty();
    })) << events;
    const std::regex clipName("G_([0-9]{14})_([0-9]+)_([0-9]+)\\.mp4");
    ASSERT_TRUE(std::regex_match(*clip, m, clipName)) << *clip;
    span->start = Utc(m[1]) + std::stol(m[2]);
    span->end = span->start + std::stol(m[3]);
    EXPECT_LE(span->start, *jolt) << *clip;
    EXPECT_GE(span->end, *jolt + kWindow) << *clip;
  }

  // Once a recording that begins after the span has closed: the closed
  // recordings the span touches.
  std::map<std::string, Span> Covered(const Span& span) {
    std::map<std::string, Span> covered;
    EXPECT_TRUE(Until(120, [&] {
      covered.clear();
      bool after = false;
      for (const auto& v : Closed()) {
        after = after || v.second.start >= span.end;
        if (v.second.Overlaps(span)) covered.insert(v);
      }
      return after;
    })) << app_.Output();
    return covered;
  }

  // Waits until n segments that begin after t have closed: the six files of
  // the card recycled twice over.
  bool Recycle(long t, size_t n) {
    std::set<std::string> seen;
    return Until(600, [&] {
      for (const auto& v : Closed())
        if (v.second.start > t) seen.insert(v.first);
      return seen.size() >= n;
    });
  }

  // The recordings of covered that are no longer on the card.
  std::string Lost(const std::map<std::string, Span>& covered) const {
    const std::map<std::string, Span> now = Closed();
    std::string lost;
    for (const auto& v : covered)
      if (!now.count(v.first)) lost += v.first + " ";
    return lost;
  }

  // The event list still offers the clip, and it downloads holding the
  // jolt: with the first frame of the recording the jolt fell in, and as
  // long as its span less what a source too short to cut (under 2 s) at
  // either end would have given.
  void ClipHoldsTheJolt(const std::string& clip, const Span& span, long jolt) {
    const std::string events = App("APP_EventListReq");
    EXPECT_EQ(Data(events, "[.event[] | select(.bvideoname == \"" + clip + "\")] | length"), "1") << events;
    const std::string mp4 = Path("/tmp/clip.mp4");
    const std::string code = CommandOutput("curl -s --max-time 120 -b " + jar_ + " -o '" + mp4 +
                                           "' -w '%{http_code}' 'http://127.0.0.1:" +
                                           std::to_string(Port(BOARD_PORT_HTTP)) + "/" + clip + "'");
    ASSERT_EQ(code, "200") << clip;
    const auto streams = Streams(mp4, "codec_name,duration");
    ASSERT_EQ(streams.size(), 2u) << clip;
    EXPECT_GE(std::atof(streams[0].at("duration").c_str()), span.end - span.start - 4) << clip;
    EXPECT_EQ(Mp4ReadersDisagree(mp4), "") << clip;
    std::string own;
    for (const auto& v : Closed())
      if (v.second.start <= jolt && jolt < v.second.end) own = v.first;
    ASSERT_FALSE(own.empty()) << "no recording holds the jolt at " << jolt;
    const std::string first = FrameHashes(Path(std::string(kVideoDir) + "/" + own), 1);
    ASSERT_FALSE(first.empty()) << own;
    EXPECT_NE(FrameHashes(mp4).find(first), std::string::npos) << clip << " lacks the start of " << own;
  }
};

// A jolt early in a segment: its clip begins in the recording before, runs
// through the jolt's own and may reach into the next one; none of them is
// recycled.
TEST_F(LockScenario, EveryRecordingAClipTouchesOutlivesTheCardsRecycling) {
  StartOnSmallCard();
  long jolt = 0;
  std::string clip;
  Span span;
  std::map<std::string, Span> covered;
  // A machine slow enough to take the photo only as the next segment
  // begins gives a clip of that segment alone: the car is jolted again.
  for (int attempt = 0; attempt < 3 && covered.size() < 2; ++attempt) {
    JoltEarlyInASegment(&jolt, &clip, &span);
    ASSERT_FALSE(HasFatalFailure());
    covered = Covered(span);
  }
  ASSERT_GE(covered.size(), 2u) << clip;
  ASSERT_TRUE(Recycle(span.end, 12)) << app_.Output();
  EXPECT_EQ(Lost(covered), "") << clip;
  ClipHoldsTheJolt(clip, span, jolt);
}

// The start-up scan finds the event photo again and locks its clip before
// recording takes a file: the clip's recordings are the oldest on the card
// when the camera starts again, so they are the next ones to recycle unless
// they are held.
TEST_F(LockScenario, LocksHoldAcrossARestart) {
  StartOnSmallCard();
  long jolt = 0;
  std::string clip;
  Span span;
  JoltEarlyInASegment(&jolt, &clip, &span);
  ASSERT_FALSE(HasFatalFailure());
  const std::map<std::string, Span> covered = Covered(span);
  ASSERT_FALSE(covered.empty()) << clip;
  // Every recording older than the clip's has gone.
  ASSERT_TRUE(Until(300, [&] {
    const auto closed = Closed();
    return !closed.empty() && closed.begin()->second.start >= covered.begin()->second.start;
  })) << app_.Output();
  const long stopped = Closed().rbegin()->second.start;
  app_.Stop();
  ASSERT_TRUE(StartAndServe());
  ASSERT_FALSE(Login().empty()) << app_.Output();
  ASSERT_TRUE(Recycle(stopped, 12)) << app_.Output();
  EXPECT_EQ(Lost(covered), "") << clip;
  ClipHoldsTheJolt(clip, span, jolt);
}

}  // namespace
