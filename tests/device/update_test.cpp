// The UPDATE task in-process on a board: version files, the package's MD5
// and members (checked with md5sum and tar), the upload messages with the
// board's simulated reboot and start-up updater, the completion that
// follows, and the refusals that leave the card untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "device/devm_peers.h"
#include "device/devm_sleep.h"
#include "device/upd_package.h"
#include "device/upd_task.h"
#include "device/upd_version.h"
#include "device/update_package_maker.h"
#include "media/media_peers.h"
#include "platform/plat_regs.h"
#include "platform/plat_sim.h"
#include "runtime/bsp_msg.h"
#include "runtime/bsp_timer.h"
#include "support/board_fixture.h"
#include "support/command_output.h"

namespace fs = std::filesystem;

namespace {

// Peer calls in the order they were made. The hooks set in SetUp capture nothing, so they write to
// a global, which outlives a test and has to be cleared.
std::vector<std::string> g_updateOps;
void NoSleep(u32) {}

// Every file and link below a folder, relative, sorted.
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // With an error_code the iterator does not throw: a missing folder gives an empty list, and an
  // error on the way ends the walk with what was found so far.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.push_back(fs::relative(it->path(), dir).string());
  // Directory order is unspecified; sorting lets two listings be compared with ==.
  std::sort(out.begin(), out.end());
  return out;
}

// Runs the update task's code on the test's own thread: Send passes a message straight to the
// handler, answers wait in a real web queue until WebNews drains it, and g_updateOps records the
// prompt and recording calls. Queues, timers, hooks and peers are process-wide, so SetUp and
// TearDown both reset them.
class UpdateTest : public BoardTest {
 protected:
  static constexpr u32 kQueues[] = {BSP_QUEUE_WEB, BSP_QUEUE_UPDATE};

  void SetUp() override {
    BoardTest::SetUp();
    PLAT_RegPowerOn();
    for (u32 idx : kQueues) {
      u32 id = BSP_NO_QUEUE;
      // A failed assertion here returns from SetUp, and gtest then skips the test body.
      ASSERT_EQ(q_create("TEST", 100, 0, &id), 0u);
      m_ulQueueIDs[idx] = id;
    }
    BSP_SoftTimerInit();
    DEVM_SetSleepHook(NoSleep);
    DEVM_ResetPeers();
    MEDIA_ResetPeers();
    g_updateOps.clear();
    DEVM_Peers().pfPlayPrompt = [](u32 id) {
      g_updateOps.push_back("prompt " + std::to_string(id));
      return 0u;
    };
    DEVM_Peers().pfStartRecFile = [] {
      g_updateOps.push_back("start recording");
      return 0u;
    };
    MEDIA_Peers().pfStopFrontRecordSwitch = [] {
      g_updateOps.push_back("stop front recording");
      return 0;
    };
    Quiet([] { UPD_TaskStart(); });  // makes the version files of a fresh board
  }
  void TearDown() override {
    // The slot is cleared along with the queue, so that no later test posts to a deleted id.
    for (u32 idx : kQueues) {
      q_delete(m_ulQueueIDs[idx]);
      m_ulQueueIDs[idx] = BSP_NO_QUEUE;
    }
    BSP_SoftTimerInit();
    DEVM_SetSleepHook(nullptr);
    DEVM_ResetPeers();
    MEDIA_ResetPeers();
    BoardTest::TearDown();
  }
  // Runs f and returns what it printed, so a test can search the text or drop it. Expectations
  // inside f still count.
  template <typename F>
  static std::string Quiet(F f) {
    return StdoutOf(f);
  }
  // A package: the tree of `files` (name -> text) under update/, packed by
  // tar with gzip onto the card as name. Returns its device path.
  std::string Package(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    // The folder is outside the simulated card, so the sources never show up in a listing of
    // /mnt/sd. It is emptied first, or files of an earlier package would be packed again.
    const std::string src = root_ + "/pkgsrc";
    RemoveTree(src);
    // The names must carry the "update/" prefix themselves, since tar is told to pack just that
    // folder.
    for (const auto& f : files) WriteFile(src + "/" + f.first, f.second);
    CommandOutput("tar -czf '" + Path("/mnt/sd/" + name) + "' -C '" + src + "' update");
    RemoveTree(src);
    return "/mnt/sd/" + name;
  }
  // A package with members as given (update_package_maker.h). Returns its
  // device path.
  std::string RawPackage(const std::string& name, const std::string& members) {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(MakeUpdatePackage(Path("/mnt/sd/" + name), members, root_));
    return "/mnt/sd/" + name;
  }
  static std::string Md5Of(const std::string& hostPath) { return Md5sumOf(hostPath); }
  static void Send(u16 id, const char* text = nullptr, UPTR p2 = 0) {
    BSP_S_MSG m{};
    m.ulSrcQueueIdx = BSP_QUEUE_WEB;
    m.usMsgID = id;
    if (text != nullptr) {
      // The extra zeroed byte terminates the copy. Nothing here frees it: the block goes with the
      // message to the handler.
      char* copy = static_cast<char*>(std::calloc(1, std::strlen(text) + 1));
      std::memcpy(copy, text, std::strlen(text));
      m.slParam1 = BSP_PtrToWord(copy);
      // A p2 of 0 means the text's length without its terminator; a caller that counts differently
      // passes its own value.
      m.slParam2 = p2 != 0 ? p2 : std::strlen(text);
    }
    // A direct call, not a post to the queue: whatever the handler does on this thread is done
    // when Send returns.
    UPD_HandleMsg(&m);
  }
  // The messages the web task got: "id:p1" each.
  static std::vector<std::string> WebNews() {
    std::vector<std::string> out;
    BSP_S_MSG m;
    // Reads without waiting until the queue is empty, so the next call reports newer messages
    // only. Power-down pushes are left out to keep the expected lists to upload results.
    while (ReceiveMessage(BSP_QUEUE_WEB, BSP_MSG_NOWAIT, 0, &m) == 0)
      if (m.usMsgID != SYSM_POWER_DOWN_PUSH)
        out.push_back(std::to_string(m.usMsgID) + ":" + std::to_string(static_cast<u32>(m.slParam1)));
    return out;
  }
  // The whole upload: start, expected MD5, end.
  std::string Upload(const std::string& name, const std::string& md5) {
    return Quiet([&] {
      Send(UPD_START_UPLOAD_FILE);
      // The length 33 is the 32 digits and the terminator. An empty md5 sends no digest message,
      // which is how the missing digest is tested.
      if (!md5.empty()) Send(UPD_FILE_MD5_CODE, md5.c_str(), 33);
      Send(UPD_END_UPLOAD_FILE, name.c_str());
    });
  }
};

TEST_F(UpdateTest, VersionsCompareByTheirFirstDifferingPart) {
  struct Case {
    const char *a, *b;
    i32 want;
  } const cases[] = {
      {"v3.3.0.10", "v3.3.0.9", 4}, {"v3.2", "v3.2.0.0", 0}, {"v2.9.9.9", "v3.0.0.0", -1},
      {"v1.2.3.4", "v1.2.4.0", -3},  {"v1.3", "v1.2.9.9", 2},  {"", "v1.0", 0},
      {"v", "v1.0", 0},              {nullptr, "v1", 0},
  };
  for (const Case& c : cases) Quiet([&] { EXPECT_EQ(c.want, UPD_CmpVerStr(c.a, c.b)) << (c.a ? c.a : "null"); });
  // The 'v' and 63 digits make 64 characters. Such a text gives 0, the same answer as an empty
  // one, although its number is larger than 1.
  const std::string long64 = "v" + std::string(63, '1');
  Quiet([&] { EXPECT_EQ(0, UPD_CmpVerStr(long64.c_str(), "v1")); });
}

TEST_F(UpdateTest, VersionFilesAreReadAndRewrittenLineByLine) {
  // Room for 63 characters and the terminator: the 63 nines below just fit, while the 64 in the
  // list of bad files are refused.
  char out[64];
  WriteFile(Path("/usr/cfg/v"), "date=x\nversion=" + std::string(63, '9') + "\n");
  Quiet([&] { EXPECT_EQ(0u, UPD_GetVersion("/usr/cfg/v", out)); });
  EXPECT_EQ(std::string(63, '9'), out);
  // Each of these must return 1: a value one character too long, a version line without its
  // newline, a file without a version line, and one of nothing but empty lines.
  for (const std::string& bad : {"version=" + std::string(64, '9') + "\n", std::string("version=v1.0"),
                                 std::string("date=x\n"), std::string(1024, '\n')}) {
    WriteFile(Path("/usr/cfg/v"), bad);
    Quiet([&] { EXPECT_EQ(1u, UPD_GetVersion("/usr/cfg/v", out)) << bad.substr(0, 20); });
  }
  // Only the version line may change; the date and the delete flag must survive the rewrite, and
  // the flag is read back from this same file further down. A file that does not exist is created
  // with a version and a date.
  WriteFile(Path("/usr/cfg/v"), "version=v1.0\ndate=2001-01-01\ndelete=1\n");
  Quiet([] { EXPECT_EQ(0u, UPD_SetVersion("/usr/cfg/v")); });
  EXPECT_EQ("version=v3.3.0.0\ndate=2001-01-01\ndelete=1\n", ReadFile(Path("/usr/cfg/v")));
  Quiet([] { EXPECT_EQ(0u, UPD_SetVersion("/usr/cfg/new")); });
  EXPECT_EQ("version=v3.3.0.0\ndate=2015-10-27\n", ReadFile(Path("/usr/cfg/new")));
  // A fresh board got both version files at the task's start.
  EXPECT_EQ("version=v3.3.0.0\ndate=2015-10-27\n", ReadFile(Path("/usr/cfg/version")));
  EXPECT_EQ(ReadFile(Path("/usr/cfg/version")), ReadFile(Path("/usr/cfg/versionback")));
  char flag[8];
  Quiet([&] { EXPECT_EQ(0u, UPD_GetFlagFromVerFile("/usr/cfg/v", "delete=", flag, sizeof flag)); });
  EXPECT_STREQ("1", flag);
  WriteFile(Path("/usr/cfg/u"), "a=b,fs=y,c=d,");
  // The value runs from behind "fs=" to the next comma. A size of 2 holds exactly the one
  // character "y" and its terminator.
  Quiet([&] { EXPECT_EQ(0u, UPD_GetFlagFromUpginfoFile("/usr/cfg/u", "fs=", ",", flag, 2)); });
  EXPECT_STREQ("y", flag);
}

TEST_F(UpdateTest, UploadedPackageIsUnpackedInstalledAtTheRebootAndCompletedAtTheNextStart) {
  // The uuid is put in as plain text before the upload, because the start after the update is
  // expected to encrypt it.
  WriteFile(Path("/usr/cfg/uuid"), "12345678-90ab-cdef-1234-567890abcdef\n");
  const std::string pkg = Package("upd_v34.tar.gz", {{"update/version", "version=v3.4.0.0\ndate=2024-05-01\n"},
                                                     {"update/upginfo", "fs=n,"},
                                                     {"update/firmware/bin/camapp", "new program\n"},
                                                     {"update/firmware/lib/liborlix.so", "new library\n"}});
  std::string md5 = Md5Of(Path(pkg));
  for (char& c : md5) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));  // any case
  // A baseline for the check after the upload: other timers may be running, so the counts are
  // compared with each other and not with zero.
  const u32 timersBefore = BSP_TimerActiveCount();
  std::string out = Upload("upd_v34.tar.gz", md5);
  EXPECT_NE(std::string::npos, out.find("System will reboot!!!")) << out;
  // Every member tar lists is on the card.
  std::istringstream listed(CommandOutput("tar -tzf '" + Path(pkg) + "'"));
  std::string member;
  int n = 0;
  while (std::getline(listed, member)) {
    ++n;
    EXPECT_TRUE(fs::exists(Path("/mnt/sd/" + member))) << member;
  }
  // Tar lists folders too: four files plus update, firmware, bin and lib make 8 here. The bound
  // keeps an empty listing from passing, as the loop would then check nothing.
  EXPECT_GE(n, 5);
  EXPECT_EQ("new program\n", ReadFile(Path("/mnt/sd/update/firmware/bin/camapp")));
  // The reboot: recorded by the board, whose start-up updater installed the
  // package's firmware and version.
  EXPECT_NE(std::string::npos, ReadFile(Path("/board/log/cmd.log")).find("reboot\n"));
  EXPECT_EQ("reboot\n", ReadFile(Path("/board/state/restart")));
  EXPECT_EQ("new library\n", ReadFile(Path("/board/firmware/lib/liborlix.so")));
  EXPECT_EQ("version=v3.4.0.0\ndate=2024-05-01\n", ReadFile(Path("/usr/cfg/version")));
  // The upload's timer is gone; the prompt and the recording stop came first.
  EXPECT_EQ(timersBefore, BSP_TimerActiveCount());
  EXPECT_EQ((std::vector<std::string>{"prompt 19", "stop front recording"}), g_updateOps);
  EXPECT_EQ(0u, UPD_GetUploadFlag());

  // The next start finishes it: the version is remembered, the plain uuid
  // encrypted (openssl decrypts it back with the identity key).
  out = Quiet([] { UPD_TaskStart(); });
  EXPECT_NE(std::string::npos, out.find("[Notice] update success!")) << out;
  EXPECT_EQ(ReadFile(Path("/usr/cfg/version")), ReadFile(Path("/usr/cfg/versionback")));
  EXPECT_EQ("fs=n,", ReadFile(Path("/usr/cfg/ubootupginfo")));
  // The file holds the cipher text as hex digits, so python turns it into bytes first. With -nopad
  // openssl leaves any fill in place: 36 characters need three 16-byte blocks, 48 bytes, and
  // therefore just the first 36 are compared.
  const std::string plain = CommandOutput(
      "python3 -c 'import sys,binascii;sys.stdout.buffer.write(binascii.unhexlify(open(sys.argv[1]).read()))' '" +
      Path("/usr/cfg/uuid") + "' | openssl enc -d -aes-128-ecb -K 506c756d6547726964204b45595f3634 -nopad");
  EXPECT_EQ("12345678-90ab-cdef-1234-567890abcdef", plain.substr(0, 36));
  // Once done, a start does nothing more.
  out = Quiet([] { UPD_TaskStart(); });
  EXPECT_EQ(std::string::npos, out.find("[Notice] will update!"));
}

TEST_F(UpdateTest, WrongOrMissingMd5FailsAndRestartsRecording) {
  const std::string pkg = Package("upd_x.tar.gz", {{"update/version", "version=v3.4.0.0\n"}});
  // The first digest has the right form but is not the package's; for the second, Upload sends no
  // digest at all. Both must end the same way.
  for (const std::string& md5 : {std::string(32, '0'), std::string()}) {
    g_updateOps.clear();
    const std::string out = Upload("upd_x.tar.gz", md5);
    EXPECT_NE(std::string::npos, out.find("md5 not match")) << out;
    EXPECT_EQ((std::vector<std::string>{"7004:1"}), WebNews());
    // The absent folder shows that the digest is checked before anything is unpacked.
    EXPECT_FALSE(fs::exists(Path("/mnt/sd/update")));
    EXPECT_EQ((std::vector<std::string>{"prompt 19", "stop front recording", "start recording"}), g_updateOps);
  }
  EXPECT_EQ(std::string::npos, ReadFile(Path("/board/log/cmd.log")).find("reboot"));
  // The upload's time-out restarts recording once; a late one is harmless.
  g_updateOps.clear();
  Quiet([] {
    Send(UPD_START_UPLOAD_FILE);
    Send(UPD_FAILED_RESULT);
  });
  EXPECT_EQ((std::vector<std::string>{"prompt 19", "stop front recording", "start recording"}), g_updateOps);
  EXPECT_EQ(0u, UPD_GetUploadFlag());
}

TEST_F(UpdateTest, PackageWithAMemberOutsideTheCardFolderWritesNothing) {
  const std::vector<std::string> before = Tree(Path("/mnt/sd"));
  // One bad member per case. Symbolic links count from the folder they are in, so '../../usr/cfg'
  // in update/ climbs above the card folder; hard links name a path from the archive's root, so a
  // single '..' is enough to leave it.
  struct Case {
    const char* what;
    std::string members;
  } const cases[] = {
      {"parent", "add('update/../../usr/cfg/evil')\n"},
      {"dotdot", "add('../evil')\n"},
      {"absolute", "add('/usr/cfg/evil')\n"},
      {"symlink out", "add('update/lnk',link='../../usr/cfg',kind=tarfile.SYMTYPE)\n"},
      {"absolute symlink", "add('update/lnk',link='/usr/cfg',kind=tarfile.SYMTYPE)\n"},
      {"hard link out", "add('update/hl',link='../usr/cfg/configparam.xml',kind=tarfile.LNKTYPE)\n"},
      {"device", "add('update/dev',kind=tarfile.CHRTYPE,data=b'')\n"},
  };
  for (const Case& c : cases) {
    const std::string pkg = RawPackage("upd_bad.tar.gz", c.members);
    std::string why;
    EXPECT_EQ(UPD_UNPACK_REFUSED, UPD_UnpackPackage(pkg, "/mnt/sd/", &why)) << c.what;
    // The digest is the right one, so the upload gets past that check and the refusal comes from
    // unpacking.
    const std::string out = Upload("upd_bad.tar.gz", Md5Of(Path(pkg)));
    EXPECT_NE(std::string::npos, out.find("UPD_END_UPLOAD_FILE error, ret:5")) << c.what << out;
    EXPECT_EQ((std::vector<std::string>{"7004:2"}), WebNews()) << c.what;
    std::vector<std::string> after = Tree(Path("/mnt/sd"));
    // The package itself was not on the card when the first listing was taken, so it is removed
    // from the second.
    after.erase(std::remove(after.begin(), after.end(), "upd_bad.tar.gz"), after.end());
    // A valid update/version precedes the bad member in each archive. Equal listings therefore
    // show that the members are checked before the first one is written; unpacking as it goes
    // would leave that file behind.
    EXPECT_EQ(before, after) << c.what;
    EXPECT_FALSE(fs::exists(Path("/usr/cfg/evil")));
  }
  // Links that stay inside are kept; a damaged archive is refused whole.
  const std::string ok = RawPackage("upd_ok.tar.gz",
                                    "add('update/firmware/a.bin')\n"
                                    "add('update/firmware/b',link='a.bin',kind=tarfile.SYMTYPE)\n"
                                    "add('update/firmware/c',link='update/firmware/a.bin',kind=tarfile.LNKTYPE)\n");
  EXPECT_EQ(UPD_UNPACK_OK, UPD_UnpackPackage(ok, "/mnt/sd/", nullptr));
  // The link text is stored as given, relative to the link's own folder.
  EXPECT_EQ("a.bin", fs::read_symlink(Path("/mnt/sd/update/firmware/b")).string());
  // "x" is the default content that add gives a.bin, read here through the hard link.
  EXPECT_EQ("x", ReadFile(Path("/mnt/sd/update/firmware/c")));
  const std::string full = ReadFile(Path(ok));
  WriteFile(Path("/mnt/sd/upd_cut.tar.gz"), full.substr(0, full.size() / 2));
  // The good package left this folder behind; without removing it, the last check could not tell
  // whether the cut archive wrote anything.
  RemoveTree(Path("/mnt/sd/update"));
  EXPECT_EQ(UPD_UNPACK_UNREADABLE, UPD_UnpackPackage("/mnt/sd/upd_cut.tar.gz", "/mnt/sd/", nullptr));
  EXPECT_FALSE(fs::exists(Path("/mnt/sd/update")));
}

TEST_F(UpdateTest, Md5MatchesMd5sumAndBadNamesAreRefused) {
  // MD5 works on blocks of 64 bytes: 200000 is 3125 full blocks, and "end" adds a last partial one
  // of 3 bytes.
  WriteFile(Path("/mnt/sd/some.bin"), std::string(200000, 'z') + "end");
  char md5[33];
  Quiet([&] { EXPECT_EQ(0u, UPD_GetMd5Sum("/mnt/sd/some.bin", md5)); });
  EXPECT_EQ(Md5Of(Path("/mnt/sd/some.bin")), md5);
  Quiet([&] { EXPECT_EQ(1u, UPD_GetMd5Sum("/mnt/sd/none.bin", md5)); });
  // A name that climbs out of the card folder, one with a folder in it, and one that is too long
  // at 193 characters.
  for (const std::string& name : {std::string("../usr/cfg/configparam.xml"), std::string("a/upd.tar.gz"),
                                 std::string(193, 'u')}) {
    // Built by hand because Send drops the handler's result, and here the error code itself is
    // checked. The length in slParam2 leaves out the terminator, as in Send.
    BSP_S_MSG m{};
    char* copy = static_cast<char*>(std::calloc(1, name.size() + 1));
    std::memcpy(copy, name.data(), name.size());
    m.usMsgID = UPD_END_UPLOAD_FILE;
    m.slParam1 = BSP_PtrToWord(copy);
    m.slParam2 = name.size();
    Quiet([&] { EXPECT_EQ(static_cast<u32>(UPD_ERR_PARAM), UPD_EndUploadMsgProc(&m, nullptr)) << name; });
  }
}

}  // namespace
