// What a recording keeps through faults of its card: a card pulled while
// recording takes no more writes (what the recorder does after the pull,
// closing the file with its header and length trailer, never reaches the
// card's files, which keep what was on them when the card left).
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "record/record_board.h"
#include "support/board_fixture.h"

namespace {

const std::regex kOpenName("[0-9]{14}_0\\.mp4");

}  // namespace

class RecordDurabilityTest : public RecordBoardTest {};

TEST_F(RecordDurabilityTest, ARecordingsCloseNeverReachesThePulledCard) {
  UseSmallPicture(root_);  // the picture is not looked at
  ASSERT_TRUE(StartRecording("", "segmentframes=900\n"));
  const std::vector<std::string> open = Wait(video_, kOpenName, 1, 240);
  ASSERT_EQ(open.size(), 1u) << app_.Output();
  RecordSleepMs(3000);  // blocks of the recording on the card
  const size_t from = TraceEnd();
  ASSERT_TRUE(Card("remove"));
  // The recorder closes the file once it hears of the pull: its close
  // callback then finds the file gone from the mount point.
  ASSERT_NE(WaitTrace("[MMCFileClose][", from, 120), std::string::npos) << app_.Output();
  // The pulled card's copy of the file: its pool file's size, no length
  // trailer at its end (the close's trailer and its cut to the data never
  // came).
  std::ifstream pulled(root_ + "/board/card/DCIM/200video/" + open[0], std::ios::binary | std::ios::ate);
  ASSERT_TRUE(pulled.is_open());
  EXPECT_EQ(static_cast<long long>(pulled.tellg()), 153600ll * 1024);
  char tail[8] = {};
  pulled.seekg(-8, std::ios::end);
  ASSERT_TRUE(pulled.read(tail, sizeof tail));
  EXPECT_NE(std::string(tail, 4), "ZZZZ");
  EXPECT_TRUE(Alive());
}
