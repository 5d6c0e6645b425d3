// A card slower than the recording: the recording keeps taking frames while
// the card writes, so the write-behind ring fills until the recorder drops P
// frames and cuts the file; once the card is fast again recording goes on,
// and no closed segment is lost or broken on the way.
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "record/record_board.h"

namespace {

const std::regex kClosedName("[0-9]{14}_[1-9][0-9]*\\.mp4");

bool Has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

class RecordSlowCardTest : public RecordBoardTest {};

TEST_F(RecordSlowCardTest, RingFillsToItsLimitsAndRecordingRecoversWithoutLosingASegment) {
  // 10 s segments.
  ASSERT_TRUE(StartRecording("", "segmentframes=300\n"));
  const std::vector<std::string> before = Wait(video_, kClosedName, 1, 240);
  ASSERT_FALSE(before.empty()) << app_.Output();
  const size_t from = TraceEnd();
  // Each 256 KiB block now takes 2 s: far below the recording's rate.
  ASSERT_TRUE(Card("fault slow_ms 2000"));
  EXPECT_NE(std::string::npos, WaitTrace("buffer almost full, discard p Frame!", from, 240));
  EXPECT_NE(std::string::npos, WaitTrace("MP4_WriteFile buffer full, stop cur file", from, 240));
  ASSERT_TRUE(Card("fault slow_ms 0"));
  // Recording recovers: new segments close.
  std::vector<std::string> closed = FilesMatching(video_, kClosedName);
  const size_t afterSlow = closed.size();
  closed = Wait(video_, kClosedName, afterSlow + 2, 240);
  ASSERT_GE(closed.size(), afterSlow + 2) << app_.Output();
  for (const std::string& n : before) EXPECT_TRUE(Has(closed, n)) << n << " lost";
  for (const std::string& n : closed) {
    const RecordProbe p = RecordProbeFile(video_ + "/" + n);
    EXPECT_GT(p.video, 0) << n;
    EXPECT_EQ("", p.errors) << n;
  }
  EXPECT_TRUE(Alive());
}
