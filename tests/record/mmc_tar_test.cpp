// Tar archives written in-process, read back with tar(1).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "record/mmc_tar.h"
#include "support/board_fixture.h"
#include "support/command_output.h"

namespace {

class MmcTarTest : public BoardTest {
 protected:
  void Put(const std::string& devicePath, const std::string& text) {
    // An ofstream creates no missing folders, so the file's parent has to exist first.
    CommandOutput("mkdir -p \"$(dirname '" + Path(devicePath) + "')\"");
    std::ofstream(Path(devicePath), std::ios::binary) << text;
  }
  bool Exists(const std::string& devicePath) {
    struct stat st = {};
    return ::stat(Path(devicePath).c_str(), &st) == 0;
  }
};

}  // namespace

TEST_F(MmcTarTest, FilesAndAFolderAreArchivedUnderTheirNames) {
  Put("/mnt/sd/DCIM/203gps/20240101120000_60.gpx", "track one\n");
  Put("/mnt/sd/DCIM/203gps/20240101120100_60.gpx", "track two\n");
  // The names are relative to the folder in the first argument; the listing must show them bare,
  // in the order given.
  ASSERT_EQ(MMCTarWrite("/mnt/sd/DCIM/203gps", {"20240101120000_60.gpx", "20240101120100_60.gpx"},
                        "/tmp/20240101120000_0120.git"),
            0);
  const std::string tar = Path("/tmp/20240101120000_0120.git");
  EXPECT_EQ(CommandOutput("tar -tf '" + tar + "'"), "20240101120000_60.gpx\n20240101120100_60.gpx\n");
  EXPECT_EQ(CommandOutput("tar -xOf '" + tar + "' 20240101120100_60.gpx"), "track two\n");

  // A side-car folder: the folder and its snapshots.
  Put("/tmp/20240101120000/2.jpg", std::string(3000, 'j'));
  // Written after 2.jpg yet expected before it in the listing, so creation order does not pass.
  // The 3000 bytes of 2.jpg fill five 512-byte tar blocks and 440 bytes of a sixth, so the count
  // below also proves that the padding stays out of the extracted file.
  Put("/tmp/20240101120000/1.jpg", std::string(100, 'i'));
  ASSERT_EQ(MMCTarWrite("/tmp", {"20240101120000"}, "/tmp/20240101120000.tar"), 0);
  EXPECT_EQ(CommandOutput("tar -tf '" + Path("/tmp/20240101120000.tar") + "'"),
            "20240101120000/\n20240101120000/1.jpg\n20240101120000/2.jpg\n");
  EXPECT_EQ(CommandOutput("tar -xOf '" + Path("/tmp/20240101120000.tar") + "' 20240101120000/2.jpg | wc -c"),
            "3000\n");
}

TEST_F(MmcTarTest, NamesAreMembersNeverCommandsAndBadOnesWriteNoArchive) {
  // Shell characters in a card file's name stay part of the name.
  Put("/mnt/sd/DCIM/206sport/a;touch pwned;$(touch pwned2).txt", "x");
  ASSERT_EQ(MMCTarWrite("/mnt/sd/DCIM/206sport", {"a;touch pwned;$(touch pwned2).txt"}, "/tmp/s.tar"), 0);
  EXPECT_EQ(CommandOutput("tar -tf '" + Path("/tmp/s.tar") + "'"), "a;touch pwned;$(touch pwned2).txt\n");
  EXPECT_FALSE(Exists("/mnt/sd/DCIM/206sport/pwned"));
  EXPECT_FALSE(Exists("/tmp/pwned"));

  Put("/tmp/t/ok.txt", "ok");
  // "../t/ok.txt" leads back to the existing ok.txt, so it must be refused for the path in it, not
  // for a missing file. The last list begins with a good name: one missing member has to fail the
  // whole call and leave no partial archive.
  for (const std::vector<std::string>& names : std::vector<std::vector<std::string>>{
           {"../t/ok.txt"}, {"t/ok.txt"}, {""}, {".."}, {"ok.txt", "missing.txt"}}) {
    EXPECT_EQ(MMCTarWrite("/tmp/t", names, "/tmp/bad.tar"), -1) << names.back();
    EXPECT_FALSE(Exists("/tmp/bad.tar")) << names.back();
  }
}
