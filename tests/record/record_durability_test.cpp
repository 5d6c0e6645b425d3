// What a recording keeps through faults of its card: a card pulled while
// recording takes no more writes (what the recorder does after the pull,
// closing the file with its header and length trailer, never reaches the
// card's files, which keep what was on them when the card left); a closed
// recording keeps its pool file's size and every reader takes it whole; and
// frames dropped for a slow card leave the video in step with the sound.
#include <cstdint>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "record/record_board.h"
#include "support/board_fixture.h"
#include "support/command_output.h"
#include "support/mp4_readers.h"

namespace {

const std::regex kOpenRecording("[0-9]{14}_0\\.mp4");
const std::regex kClosedRecording("[0-9]{14}_[1-9][0-9]*\\.mp4");

// Little-endian word at the end of a string, `back` bytes from it.
uint32_t TrailerWord(const std::string& s, size_t back) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[s.size() - back + i]);
  return v;
}

}  // namespace

class RecordDurabilityTest : public RecordBoardTest {
 protected:
  // Lines of the board log that contain `text`.
  int LinesWith(const std::string& text) const {
    std::ifstream log(root_ + "/board/log/board.log");
    int n = 0;
    for (std::string line; std::getline(log, line);) n += line.find(text) != std::string::npos;
    return n;
  }
};

TEST_F(RecordDurabilityTest, ARecordingsCloseNeverReachesThePulledCard) {
  UseSmallPicture(root_);  // the picture is not looked at
  ASSERT_TRUE(StartRecording("", "segmentframes=900\n"));
  const std::vector<std::string> open = Wait(video_, kOpenRecording, 1, 240);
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

// The length trailer ("ZZZZ" and the data length) in the file's last 8
// bytes ends a free box that runs from mdat's end: ffprobe, mediainfo and
// AtomicParsley read the whole file without a complaint.
TEST_F(RecordDurabilityTest, AClosedRecordingKeepsItsSizeAndEveryReaderTakesItWhole) {
  UseSmallPicture(root_);  // the picture is not looked at
  ASSERT_TRUE(StartRecording("", "segmentframes=150\n"));
  const std::vector<std::string> closed = Wait(video_, kClosedRecording, 1, 240);
  ASSERT_FALSE(closed.empty()) << app_.Output();
  const std::string path = video_ + "/" + closed[0];
  const std::string f = ReadFile(path);
  ASSERT_EQ(f.size(), 153600u * 1024);
  EXPECT_EQ(f.substr(f.size() - 8, 4), "ZZZZ");
  const uint32_t len = TrailerWord(f, 4);
  ASSERT_LT(len + 16ull, f.size());
  EXPECT_EQ(f.substr(len + 4, 4), "free");
  EXPECT_EQ(static_cast<uint32_t>(static_cast<unsigned char>(f[len])) << 24 |
                static_cast<unsigned char>(f[len + 1]) << 16 | static_cast<unsigned char>(f[len + 2]) << 8 |
                static_cast<unsigned char>(f[len + 3]),
            f.size() - len);
  EXPECT_EQ(Mp4ReadersDisagree(path), "") << closed[0];
}

// A card that takes half the recording's bit rate: the recorder drops P
// frames while its ring is nearly full. The recording that dropped them
// lasts as long in its video as in its sound: each frame lasts until the
// next one was taken.
TEST_F(RecordDurabilityTest, FramesDroppedForASlowCardKeepTheVideoInStepWithTheSound) {
  ASSERT_TRUE(StartRecording("", "segmentframes=600\n"));
  ASSERT_FALSE(Wait(video_, kOpenRecording, 1, 240).empty()) << app_.Output();
  const size_t from = TraceEnd();
  ASSERT_TRUE(Card("fault slow_ms 500"));  // a 256 KiB block every half second
  const std::string mark = "buffer almost full, discard p Frame! file:";
  const size_t at = WaitTrace(mark, from, 240);
  ASSERT_NE(at, std::string::npos) << app_.Output();
  const std::string name = TraceLine(at);
  ASSERT_TRUE(std::regex_match(name, kOpenRecording)) << name;
  RecordSleepMs(3000);  // more frames dropped and taken
  ASSERT_TRUE(Card("fault slow_ms 0"));
  const std::regex closedName(name.substr(0, 14) + "_[1-9][0-9]*\\.mp4");
  const std::vector<std::string> closed = Wait(video_, closedName, 1, 240);
  ASSERT_EQ(closed.size(), 1u) << app_.Output();
  const std::string probe = CommandOutput("ffprobe -v error -count_packets -show_entries "
                                          "stream=codec_type,duration,nb_read_packets -of csv=p=0 '" +
                                          video_ + "/" + closed[0] + "' 2>&1");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(probe, m, std::regex("video,([0-9.]+),([0-9]+)\naudio,([0-9.]+),([0-9]+)\n")))
      << probe;
  const double video = std::stod(m[1]), audio = std::stod(m[3]);
  const long frames = std::stol(m[2]);
  EXPECT_LT(frames, video * 30 - 10) << probe << ": no frame dropped";
  // The file's ends are cut by time stamp, and sound is stamped when the
  // encoder thread takes it: a thread held up on a loaded machine moves
  // either end of the sound by its delay (up to 0.26 s seen on two busy
  // cores; the dropped frames' fault was 2 s). Sound the codec overwrote
  // while camapp was held up longer than its buffers last is missing, not
  // stretched: the sound may be that much shorter.
  constexpr double kStampDelay = 0.5;
  const double lost =
      480.0 / 16000 * LinesWith("audio input: frame ") + 1024.0 / 16000 * LinesWith("audio encoder: frame ");
  EXPECT_LE(audio - video, kStampDelay) << probe;
  EXPECT_LE(video - audio, kStampDelay + lost) << probe << lost << " s of sound overwritten unread";
  EXPECT_EQ(Mp4ReadersDisagree(video_ + "/" + closed[0]), "") << closed[0];
}
