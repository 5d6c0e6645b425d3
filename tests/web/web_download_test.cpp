// File downloads and uploads of camapp as the phone app sees them, checked
// with curl, dd, cmp, ffprobe and tar against real files on the simulated
// card: byte ranges, whole files, the session check, the error answers, the
// log export and "/UploadFile".
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "mp4/mp4_enc.h"
#include "support/board_fixture.h"
#include "support/camapp_process.h"
#include "support/command_output.h"
#include "support/socket_util.h"
#include "support/wait_until.h"
#include "web/web_http.h"

namespace {

const char kVideo[] = "20240101120000_60.mp4";
const char kVideoDir[] = "/mnt/sd/DCIM/200video/";

// Ten seconds of the recorder's own MP4 layout (300 frames at 30 fps, a key
// frame every 30, synthetic slices) written by the MP4 writer to path.
FILE* g_recording = nullptr;
std::string g_recordingPath;
bool WriteRecording(const std::string& path) {
  g_recordingPath = path;
  if (MP4_EncInit(1, 1, 2) != 0) return false;
  MP4_RegFileOpen([](const char*) { return g_recording = std::fopen(g_recordingPath.c_str(), "wb+"); });
  MP4_RegFileClose([](const char*, FILE* f) { return std::fclose(f) == 0 ? 0 : -1; });
  const char* name = "recording.mp4";
  for (int i = 0; i < 300; ++i) {
    std::vector<u8> f;
    if (i % 30 == 0) f = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0x88, 0x88, 0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
    f.insert(f.end(), {0, 0, 0, 1, static_cast<u8>(i % 30 == 0 ? 0x65 : 0x41), 0x55, static_cast<u8>(i), 0x77});
    MP4_S_FRAME_INFO info{1, 30, static_cast<u32>(f.size()), 320, 240, f.data(), 0};
    if (MP4_WriteFile(&info, name) != 0) return false;
  }
  if (MP4_WriteFinish(name, 0) != 0) return false;
  u32 idx = 0;
  for (int guard = 0; guard < 100; ++guard) {
    const u32 r = MP4_FindNeedWriteChannel(65535, &idx);
    if (r == 3) return true;
    if (r == 0) MP4_CloseFileByIndex(idx);
    else MP4_WriteDataToSdCardByIndex(idx);
  }
  return false;
}

struct DownloadReply {
  std::string head;
  std::string body;
};

class WebDownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = MakeTestBoard();
    UseSmallPicture(root_);  // the picture is not looked at
    tmp_ = root_ + "/test-files";
    ::mkdir(tmp_.c_str(), 0755);
    // A real recording, a thumbnail and a side-car archive, stored as the
    // storage manager keeps card files: pre-allocated to their type's size
    // with the data length in the trailer.
    mp4_ = tmp_ + "/recording.mp4";
    CommandOutput("ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine -t 8 -c:v libx264 "
                  "-pix_fmt yuv420p -c:a aac -shortest -y " + mp4_ + " 2>&1");
    CommandOutput("head -c 3000 /dev/urandom > " + tmp_ + "/thumb.src");
    CommandOutput("cd " + tmp_ + " && echo track > a.gpx && echo gsensor > b.gsx && tar -cf side.tar a.gpx b.gsx");
    CommandOutput("mkdir -p " + root_ + "/mnt/sd/DCIM/200video/tmp " + root_ + "/mnt/sd/DCIM/202thumb/tar");
    // Two recordings of the recorder, one after the other, for time ranges.
    ASSERT_TRUE(WriteRecording(tmp_ + "/own.mp4"));
    ASSERT_TRUE(PlaceOnCard(tmp_ + "/own.mp4", kVideoDir + std::string("20240101130000_10.mp4"), 153600));
    ASSERT_TRUE(PlaceOnCard(tmp_ + "/own.mp4", kVideoDir + std::string("20240101130010_10.mp4"), 153600));
    ASSERT_TRUE(PlaceOnCard(mp4_, kVideoDir + std::string(kVideo), 153600));
    // A card in use also holds free pool files, and the recorder, which
    // starts at once, takes those before it recycles the oldest recording.
    ASSERT_EQ(CommandOutput("truncate -s 150M " + root_ + "/mnt/sd/DCIM/200video/tmp/20190102030405_T.mp4 && echo ok"),
              "ok\n");
    ASSERT_TRUE(PlaceOnCard(tmp_ + "/thumb.src", "/mnt/sd/DCIM/202thumb/N_20240101120000_0005_T.jpg", 32));
    ASSERT_TRUE(PlaceOnCard(tmp_ + "/side.tar", "/mnt/sd/DCIM/202thumb/tar/20240101120000.tar", 256));
    app_ = new CamappProcess();
    ASSERT_TRUE(app_->Start(root_));
    ASSERT_TRUE(app_->WaitFor("WEB_TaskMain start!")) << app_->Output();
    port_ = 80 + app_->PortOffset();
    bool up = false;
    for (int i = 0; i < 300 && !up; ++i) {
      struct stat st = {};
      up = !Get("query_devinfo").head.empty() && ::stat(Card(kVideo).c_str(), &st) == 0;
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(up) << app_->Output();
    session_ = NewSession();
    ASSERT_EQ(Cmd("API_RequestCertificate", session_, "{\"user\":\"admin\",\"password\":\"tovek\",\"uid\":\"t\",\"level\":0}")
                  .body,
              "{\"errcode\":0,\"data\":\"\"}");
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
    RemoveTree(root_);
  }

  static std::string Card(const std::string& name) { return root_ + kVideoDir + name; }
  // Copies a host file to a device path as a pre-allocated card file of
  // sizeKb KB whose trailer ("ZZZZ", length little-endian) holds its length.
  static bool PlaceOnCard(const std::string& from, const std::string& devicePath, long sizeKb) {
    const std::string to = root_ + devicePath;
    const long len = FileSize(from);
    if (len < 0 || CommandOutput("cp " + from + " " + to + " && truncate -s " + std::to_string(sizeKb * 1024) + " " +
                                 to + " && echo ok") != "ok\n")
      return false;
    unsigned char trailer[8] = {0x5A, 0x5A, 0x5A, 0x5A};
    for (int i = 0; i < 4; ++i) trailer[4 + i] = static_cast<unsigned char>(len >> (8 * i));
    FILE* f = std::fopen(to.c_str(), "r+b");
    if (f == nullptr) return false;
    const bool ok = std::fseek(f, sizeKb * 1024 - 8, SEEK_SET) == 0 && std::fwrite(trailer, 1, 8, f) == 8;
    return std::fclose(f) == 0 && ok;
  }
  static std::string Url(const std::string& path) { return "'http://127.0.0.1:" + std::to_string(port_) + "/" + path + "'"; }
  static DownloadReply Split(const std::string& out) {
    const size_t split = out.find("\r\n\r\n");
    if (split == std::string::npos) return {out, ""};
    return {out.substr(0, split), out.substr(split + 4)};
  }
  // curl for a path; extra holds further curl arguments.
  static DownloadReply Get(const std::string& path, const std::string& extra = "") {
    return Split(CommandOutput("curl -s -i --max-time 60 " + extra + " " + Url(path)));
  }
  static DownloadReply Cmd(const std::string& cmd, const std::string& cookie, const std::string& body = "") {
    std::string extra = cookie.empty() ? "" : "-b SessionID=" + cookie;
    if (!body.empty()) extra += " --data '" + body + "'";
    return Get("cmd.cgi?cmd=" + cmd, extra);
  }
  static std::string NewSession() {
    std::smatch m;
    const std::string head = Cmd("API_RequestSessionID", "").head;
    return std::regex_search(head, m, std::regex("Set-Cookie: SessionID=(s[0-9A-Za-z]+)")) ? m[1].str() : "";
  }
  static std::string Login() { return "-b SessionID=" + session_; }
  static std::string ErrorJson(unsigned code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", code);
    const std::string c = std::to_string(static_cast<int>(code));
    return "{\"errcode\":" + c + ",\"data\":{\"errcode\":" + c + ",\"data\":[\"" + hex + "\"]}}";
  }
  static std::string Status(const DownloadReply& r) { return r.head.substr(0, r.head.find("\r\n")); }
  static long FileSize(const std::string& path) {
    struct stat st = {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
  }
  static bool IsLink(const std::string& path) {
    struct stat st = {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  // The start of an upload of fileBytes bytes named name on a connection of
  // its own, the rest of the body left to the caller: the socket, or -1.
  static int StartUpload(const std::string& name, long fileBytes) {
    const std::string head = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
                             "\"\r\n\r\n";
    const long length = static_cast<long>(head.size()) + fileBytes + static_cast<long>(std::string("\r\n--XyZ--\r\n").size());
    const std::string req = "POST /UploadFile HTTP/1.1\r\nHost: camera\r\nCookie: SessionID=" + session_ +
                            "\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
                            std::to_string(length) + "\r\n\r\n" + head;
    const int fd = ConnectLoopback(static_cast<uint16_t>(port_));
    if (fd >= 0 && send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
      close(fd);
      return -1;
    }
    return fd;
  }
  // Waits (up to ms) until the host path is gone.
  static bool Gone(const std::string& path, int ms) {
    for (int i = 0; i < ms / 50; ++i) {
      if (FileSize(path) < 0 && !IsLink(path)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  static std::string root_, tmp_, session_, mp4_;
  static CamappProcess* app_;
  static int port_;
};

std::string WebDownloadTest::root_, WebDownloadTest::tmp_, WebDownloadTest::session_, WebDownloadTest::mp4_;
CamappProcess* WebDownloadTest::app_ = nullptr;
int WebDownloadTest::port_ = 0;

TEST_F(WebDownloadTest, RangesEqualTheBytesDdCutsAndTheWholeFileIsTheRecording) {
  const long size = FileSize(mp4_);
  ASSERT_GT(size, 20000);
  struct Case {
    std::string range;
    long skip, count;
  } const cases[] = {
      {"0-99", 0, 100},
      {"4-5", 4, 2},          // two bytes are the file's bytes
      {"7-7", 7, 1},          // and so is one
      {"1000-", 1000, size - 1000},
      {"-500", size - 500, 500},
      {std::to_string(size - 10) + "-" + std::to_string(size + 100), size - 10, 10},
      {"-" + std::to_string(size + 5), 0, size},  // a suffix longer than the file is the file
  };
  for (const Case& c : cases) {
    const std::string got = tmp_ + "/range.bin", want = tmp_ + "/dd.bin";
    const std::string head = CommandOutput("curl -s -D - -o " + got + " -r " + c.range + " " + Login() + " " +
                                           Url(kVideo));
    CommandOutput("dd if=" + mp4_ + " of=" + want + " bs=64K iflag=skip_bytes,count_bytes skip=" +
                  std::to_string(c.skip) + " count=" + std::to_string(c.count) + " 2>/dev/null");
    EXPECT_NE(head.find("HTTP/1.1 206 Partial Content"), std::string::npos) << c.range << head;
    EXPECT_NE(head.find("Content-Range: bytes " + std::to_string(c.skip) + "-" + std::to_string(c.skip + c.count - 1) +
                        "/" + std::to_string(size)),
              std::string::npos)
        << c.range << head;
    EXPECT_EQ(CommandOutput("cmp " + got + " " + want + " && echo same"), "same\n") << c.range;
  }
  const std::string whole = tmp_ + "/whole.mp4";
  const std::string head = CommandOutput("curl -s -D - -o " + whole + " " + Login() + " " + Url(kVideo));
  EXPECT_NE(head.find("HTTP/1.1 200 OK"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Type: video/mp4"), std::string::npos) << head;
  EXPECT_EQ(CommandOutput("cmp " + whole + " " + mp4_ + " && echo same"), "same\n");
  EXPECT_EQ(CommandOutput("ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 " + whole),
            "mov,mp4,m4a,3gp,3g2,mj2\n");
}

TEST_F(WebDownloadTest, RangesNamingNoByteAre416) {
  const std::string size = std::to_string(FileSize(mp4_));
  for (const std::string& range : {size + "-", size + "-" + size + "0", std::string("10-5"), std::string("-0")}) {
    DownloadReply r = Get(kVideo, "-r " + range + " " + Login());
    EXPECT_EQ(Status(r), "HTTP/1.1 416 Range Not Satisfiable") << range;
    EXPECT_NE(r.head.find("Content-Range: bytes */" + size), std::string::npos) << range << r.head;
    EXPECT_EQ(r.body, "") << range;
  }
}

TEST_F(WebDownloadTest, NothingIsServedWithoutALoggedInSession) {
  const std::string anonymous = NewSession();
  ASSERT_FALSE(anonymous.empty());
  struct Case {
    std::string extra, status;
  } const cases[] = {
      {"", "HTTP/1.1 401 Unauthorized"},
      {"-b SessionID=s0000000000000000000000000000000", "HTTP/1.1 401 Unauthorized"},
      {"-b SessionID=" + anonymous, "HTTP/1.1 403 Forbidden"},
  };
  for (const Case& c : cases) {
    for (const std::string& path : {std::string(kVideo), std::string("N_20240101120000_0005_T.jpg"),
                                   std::string("20240101120000.tar"), std::string("record.log")}) {
      DownloadReply r = Get(path, c.extra);
      EXPECT_EQ(Status(r), c.status) << path << " " << c.extra;
      EXPECT_EQ(r.body, ErrorJson(0x7700003d)) << path;
    }
  }
  // An upload is refused before anything is stored.
  CommandOutput("echo data > " + tmp_ + "/refused.bin");
  DownloadReply up = Split(CommandOutput("curl -s -i -F file=@" + tmp_ + "/refused.bin " + Url("UploadFile")));
  EXPECT_EQ(Status(up), "HTTP/1.1 401 Unauthorized") << up.head;
  EXPECT_EQ(FileSize(root_ + "/mnt/sd/refused.bin"), -1);
}

TEST_F(WebDownloadTest, MissingAndForeignNamesGetErrorAnswersAndNoFile) {
  for (const char* path : {"20240101000000_60.mp4", "N_20240101000000_0001_T.jpg"}) {
    DownloadReply r = Get(path, Login());
    EXPECT_EQ(Status(r), "HTTP/1.1 404 Not Found") << path;
    EXPECT_EQ(r.body, ErrorJson(0x7700004b)) << path;
  }
  // An encoded "/" never reaches a file row: the request's path is refused.
  for (const char* path : {"..%2F..%2F..%2Fusr%2Fcfg%2Ftelnet.cfg.mp4", "DCIM%2F200video%2F20240101120000_60.mp4"}) {
    DownloadReply r = Get(path, Login());
    EXPECT_EQ(Status(r), "HTTP/1.1 200 OK") << path;
    EXPECT_EQ(r.body, ErrorJson(0x1b000015)) << path;
  }
  // Time-range names: no recording in the range, a malformed lock name, and
  // a range whose only recording is not of the recorder's layout.
  struct {
    const char* name;
    unsigned code;
  } ranges[] = {{"N_20240101000000_0005_0010.mp4", 0x7700003f},
                {"L_2024010113000_10.mp4", 0x77000036},
                {"N_20240101120000_0005_0010.mp4", 0x7700004b}};
  for (const auto& c : ranges) {
    DownloadReply range = Get(c.name, Login());
    EXPECT_EQ(Status(range), "HTTP/1.1 404 Not Found") << c.name;
    EXPECT_EQ(range.body, ErrorJson(c.code)) << c.name;
  }
}

TEST_F(WebDownloadTest, ATimeRangeOverTwoRecordingsIsOneMp4) {
  // 13:00:05 to 13:00:15: the last 5 s of the first recording (from the key
  // frame a GOP before, frame 120) and the first 5 s of the second.
  const std::string got = tmp_ + "/range.mp4";
  const std::string head =
      CommandOutput("curl -s -D - -o " + got + " " + Login() + " " + Url("L_20240101130005_10.mp4"));
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "HTTP/1.1 200 OK") << head << CommandOutput("cat " + got);
  EXPECT_EQ(CommandOutput("ffprobe -v error -count_packets -show_entries stream=codec_name,nb_read_packets,duration "
                          "-of csv=p=0 " + got),
            "h264,11.033333,331\n");
  EXPECT_NE(head.find("Content-Length: " + std::to_string(FileSize(got)) + "\r\n"), std::string::npos) << head;
  // The event clip of the same span gives the same file, and a byte range
  // is a piece of it.
  const std::string clip = tmp_ + "/clip.mp4";
  CommandOutput("curl -s -o " + clip + " " + Login() + " " + Url("N_20240101130000_0005_0010.mp4"));
  EXPECT_EQ(CommandOutput("cmp " + clip + " " + got + " && echo same"), "same\n");
  const std::string part = tmp_ + "/part.bin";
  const std::string partHead =
      CommandOutput("curl -s -D - -o " + part + " -r 1000-2999 " + Login() + " " + Url("L_20240101130005_10.mp4"));
  EXPECT_EQ(partHead.substr(0, partHead.find("\r\n")), "HTTP/1.1 206 Partial Content") << partHead;
  EXPECT_EQ(CommandOutput("cmp -n 2000 " + part + " " + got + " 0 1000 && echo same"), "same\n");
}

TEST_F(WebDownloadTest, ThumbnailsOfLockedPhotosAndArchivesComeFromTheirFolders) {
  const std::string thumb = tmp_ + "/thumb.jpg";
  CommandOutput("curl -s -o " + thumb + " " + Login() + " " + Url("N_20240101120000_0005_L_T.jpg"));
  EXPECT_EQ(CommandOutput("cmp " + thumb + " " + tmp_ + "/thumb.src && echo same"), "same\n");
  const std::string tar = tmp_ + "/got.tar";
  const std::string head = CommandOutput("curl -s -D - -o " + tar + " " + Login() + " " + Url("20240101120000.tar"));
  EXPECT_NE(head.find("Content-Disposition: 20240101120000.tar\r\n"), std::string::npos) << head;
  EXPECT_EQ(CommandOutput("tar -tf " + tar), "a.gpx\nb.gsx\n");
}

TEST_F(WebDownloadTest, TheLogExportStartsWithTheProductInformationWithoutPassword) {
  DownloadReply r = Get("record.log", Login());
  EXPECT_EQ(Status(r), "HTTP/1.1 200 OK") << r.head;
  const std::string first = r.body.substr(0, r.body.find('\n'));
  EXPECT_EQ(first.front(), '{') << r.body;
  EXPECT_NE(first.find("\"password\":\"\""), std::string::npos) << first;
  // Removed once sent: the server ends its side after the client has all.
  EXPECT_TRUE(WaitUntil([&] { return FileSize(root_ + "/tmp/record.log") == -1; }, 60));
  // Only the export is served from "/tmp".
  EXPECT_EQ(Get("other.log", Login()).body.find("\"errcode\":0"), std::string::npos);
}

TEST_F(WebDownloadTest, AnUploadOfManyChunksIsStoredWholeAtTheCardsPace) {
  // 1200 chunks of the 10240-byte buffer, each followed by an 8 ms pause:
  // the write rate to the card stays near 1.25 MB/s while recording goes
  // on (the file was once 100 MB, which at that pace takes 80 s).
  const std::string big = tmp_ + "/big_upload.bin";
  CommandOutput("head -c 12288000 /dev/urandom > " + big);
  const auto start = std::chrono::steady_clock::now();
  DownloadReply r =
      Split(CommandOutput("curl -s -i --max-time 240 " + Login() + " -F file=@" + big + " " + Url("UploadFile")));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.body, "{\"errcode\":0,\"data\":\"\"}") << r.head;
  EXPECT_EQ(CommandOutput("cmp " + big + " " + root_ + "/mnt/sd/big_upload.bin && echo same"), "same\n");
  EXPECT_GE(seconds, 9.5);
  std::remove((root_ + "/mnt/sd/big_upload.bin").c_str());
  std::remove(big.c_str());
}

TEST_F(WebDownloadTest, LinksOnTheCardServeNothingFromOutsideIt) {
  CommandOutput("echo 'ap.password=hunter2' > " + root_ + "/usr/cfg/secret.xml");
  const std::string secret = "../../../../usr/cfg/secret.xml";
  CommandOutput("ln -s " + secret + " " + root_ + "/mnt/sd/DCIM/201photo/evil.jpg");
  CommandOutput("ln -s ../" + secret + " " + root_ + "/mnt/sd/DCIM/200video/20240101120001_60.mp4");
  CommandOutput("ln -s ../" + secret + " " + root_ + "/mnt/sd/DCIM/202thumb/tar/evil.tar");
  // A folder on the way that is a link: the rear thumbnails lead outside.
  CommandOutput("mkdir -p " + root_ + "/usr/cfg/out && cp " + root_ + "/usr/cfg/secret.xml " + root_ +
                "/usr/cfg/out/R_20240101120000_0005_T.jpg && ln -s ../../../../usr/cfg/out " + root_ +
                "/mnt/sd/DCIM/202thumb/rear");
  for (const char* name : {"evil.jpg", "20240101120001_60.mp4", "evil.tar", "R_20240101120000_0005_T.jpg"}) {
    DownloadReply r = Get(name, Login());
    EXPECT_EQ(r.body.find("hunter2"), std::string::npos) << name;
    EXPECT_EQ(r.body.rfind("{\"errcode\":", 0), 0u) << name << r.head << r.body;
  }
  EXPECT_EQ(Get("evil.jpg", Login()).body, ErrorJson(0x7700004b));
}

TEST_F(WebDownloadTest, AnUploadNeverWritesThroughALinkOnTheCard) {
  // A link named like the upload to a file outside the card, and a dangling
  // one to a name outside it: each is replaced by the uploaded file.
  CommandOutput("echo victim > " + root_ + "/usr/cfg/victim.bin");
  CommandOutput("ln -s ../../usr/cfg/victim.bin " + root_ + "/mnt/sd/over.bin");
  CommandOutput("ln -s ../../usr/cfg/created.bin " + root_ + "/mnt/sd/dangling.bin");
  CommandOutput("echo uploaded > " + tmp_ + "/over.bin && cp " + tmp_ + "/over.bin " + tmp_ + "/dangling.bin");
  for (const char* name : {"over.bin", "dangling.bin"}) {
    DownloadReply r =
        Split(CommandOutput("curl -s -i " + Login() + " -F file=@" + tmp_ + "/" + name + " " + Url("UploadFile")));
    EXPECT_EQ(r.body, "{\"errcode\":0,\"data\":\"\"}") << name << r.head;
    EXPECT_FALSE(IsLink(root_ + "/mnt/sd/" + name)) << name;
    EXPECT_EQ(CommandOutput("cat " + root_ + "/mnt/sd/" + name), "uploaded\n") << name;
  }
  EXPECT_EQ(CommandOutput("cat " + root_ + "/usr/cfg/victim.bin"), "victim\n");
  EXPECT_EQ(FileSize(root_ + "/usr/cfg/created.bin"), -1);
}

TEST_F(WebDownloadTest, AnUploadThatLeavesRecordingTooLittleSpaceIsRefusedAtOnce) {
  // The card's free space now (pre-creation may still fill it): a file
  // stands in for recordings until about 1 GB is left, so that the sizes
  // below fit in an upload's 32-bit length.
  auto spareKb = [] {
    std::smatch m;
    const std::string info = Cmd("API_GetStorageInfo", session_).body;
    return std::regex_search(info, m, std::regex("sdspare\\\\\":([0-9]+)")) ? std::stol(m[1]) : -1L;
  };
  const std::string filler = root_ + "/mnt/sd/filler.bin";
  if (spareKb() > 1536 * 1024)
    CommandOutput("truncate -s " + std::to_string(spareKb() - 1024 * 1024) + "K " + filler);
  const long spare = spareKb();
  ASSERT_GT(spare, 300 * 1024);
  ASSERT_LT(spare, 1536 * 1024);
  // A file that fits in the free space but not beside the 512 MB recording
  // keeps free, and one larger than the free space.
  for (long bytes : {(spare - 256 * 1024) * 1024, (spare + 100 * 1024) * 1024}) {
    const int fd = StartUpload("huge.bin", bytes);
    ASSERT_GE(fd, 0);
    const std::string chunk(20000, 'x');
    send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    // The answer comes once the first chunk is in (a busy machine may take
    // a while), while the rest of the body is still awaited.
    struct pollfd p = {fd, POLLIN, 0};
    poll(&p, 1, 30000);
    const std::string reply = DrainSocket(fd, 500);
    close(fd);
    EXPECT_NE(reply.find(ErrorJson(0x77000057)), std::string::npos) << bytes << reply;
  }
  EXPECT_EQ(FileSize(root_ + "/mnt/sd/huge.bin"), -1);
  EXPECT_EQ(FileSize(root_ + "/mnt/sd/.huge.bin.up"), -1);
  std::remove(filler.c_str());
}

TEST_F(WebDownloadTest, AHardwareInformationUploadCutShortKeepsTheOldFile) {
  CommandOutput("echo old > " + root_ + "/usr/cfg/old.hwinf");
  const int fd = StartUpload("new.hwinf", 100000);
  ASSERT_GE(fd, 0);
  const std::string part(30000, 'h');
  ASSERT_EQ(send(fd, part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()));
  // The upload is under way (its file written aside), then the app is gone.
  bool started = false;
  for (int i = 0; i < 200 && !started; ++i) {
    started = FileSize(root_ + "/usr/cfg/.new.hwinf.up") > 0;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  close(fd);
  EXPECT_TRUE(Gone(root_ + "/usr/cfg/.new.hwinf.up", 20000));
  EXPECT_EQ(CommandOutput("cat " + root_ + "/usr/cfg/old.hwinf"), "old\n");
  EXPECT_EQ(FileSize(root_ + "/usr/cfg/new.hwinf"), -1);
}

TEST_F(WebDownloadTest, AnUploadNotEndingWithItsClosingBoundaryIsRefusedAndNotKept) {
  // The body's length is right but the part stops short of its boundary.
  const std::string body = tmp_ + "/cut.body";
  CommandOutput("printf -- '--XyZ\\r\\nContent-Disposition: form-data; name=\"file\"; filename=\"C:\\\\dir\\\\cut.bin\"\\r\\n\\r\\n' > " +
                body + " && head -c 5000 /dev/urandom >> " + body + " && printf -- '\\r\\n--XyZ' >> " + body);
  DownloadReply r = Split(CommandOutput("curl -s -i " + Login() +
                                " -H 'Content-Type: multipart/form-data; boundary=XyZ' --data-binary @" + body + " " +
                                Url("UploadFile")));
  EXPECT_EQ(r.body, ErrorJson(0x1b00002b)) << r.head;
  EXPECT_EQ(FileSize(root_ + "/mnt/sd/cut.bin"), -1);
  // Neither is a closing delimiter without its dashes, nor text after the
  // closing delimiter (its place is fixed by the body's length).
  for (const char* end : {"\\r\\n", "--\\r\\nepilogue\\r\\n"}) {
    CommandOutput("cp " + body + " " + body + ".bad && printf -- '" + end + "' >> " + body + ".bad");
    r = Split(CommandOutput("curl -s -i " + Login() +
                            " -H 'Content-Type: multipart/form-data; boundary=XyZ' --data-binary @" + body + ".bad " +
                            Url("UploadFile")));
    EXPECT_EQ(r.body, ErrorJson(0x1b00002b)) << end << r.head;
    EXPECT_EQ(FileSize(root_ + "/mnt/sd/cut.bin"), -1) << end;
  }

  // Closed properly, the same part is stored under the base name of its Windows path.
  CommandOutput("printf -- '--\\r\\n' >> " + body);
  r = Split(CommandOutput("curl -s -i " + Login() + " -H 'Content-Type: multipart/form-data; boundary=XyZ' --data-binary @" +
                          body + " " + Url("UploadFile")));
  EXPECT_EQ(r.body, "{\"errcode\":0,\"data\":\"\"}") << r.head;
  EXPECT_EQ(FileSize(root_ + "/mnt/sd/cut.bin"), 5000);
}

// Uploads as RFC 2046 writes them, stored byte for byte wherever the body's
// chunks end. camapp decodes the body a receive buffer (WEB_UPLOAD_CHUNK
// bytes) at a time, so the size of the file sets where the first chunk ends
// within the closing delimiter. curl's own forms, a sweep of sizes around
// the chunk; hand-made bodies, the first chunk ending at each place of
// their closing delimiter: before the two file bytes a delimiter without its
// final CR LF leaves, between them, in the CR LF, the dashes, the boundary
// and before the last byte.
TEST_F(WebDownloadTest, RfcBodiesAreStoredByteForByteWhereverTheChunksEnd) {
  const auto stored = [](const std::string& source, const std::string& name) {
    const std::string card = root_ + "/mnt/sd/" + name;
    const bool same = CommandOutput("cmp " + source + " " + card + " && echo same") == "same\n";
    std::remove(card.c_str());
    return same;
  };
  const std::string ok = "{\"errcode\":0,\"data\":\"\"}";
  for (long size = WEB_UPLOAD_CHUNK - 300; size < WEB_UPLOAD_CHUNK - 100; size += 13) {
    const std::string name = "form" + std::to_string(size) + ".bin";
    CommandOutput("head -c " + std::to_string(size) + " /dev/urandom > " + tmp_ + "/" + name);
    DownloadReply r =
        Split(CommandOutput("curl -s -i " + Login() + " -F file=@" + tmp_ + "/" + name + " " + Url("UploadFile")));
    EXPECT_EQ(r.body, ok) << size << r.head;
    EXPECT_TRUE(stored(tmp_ + "/" + name, name)) << size;
  }

  struct Form {
    const char* what;
    std::string type;  // after "multipart/form-data; "
    std::string lineBoundary;
    bool finalCrLf;
  } forms[] = {
      {"quoted", "boundary=\"XyZ:0123456789\"", "XyZ:0123456789", true},
      {"quotes in the body too", "boundary=\"XyZ:0123456789\"", "\"XyZ:0123456789\"", true},
      {"charset after", "boundary=XyZ0123456789; charset=utf-8", "XyZ0123456789", true},
      {"no final CR LF", "boundary=XyZ0123456789", "XyZ0123456789", false},
      {"quoted, charset after, no final CR LF", "boundary=\"XyZ 0123456789\"; charset=utf-8", "XyZ 0123456789", false},
  };
  for (const Form& f : forms) {
    const std::string header = "--" + f.lineBoundary +
                               "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"rfc.bin\"\r\n"
                               "Content-Type: application/octet-stream\r\n\r\n";
    const std::string closing = "\r\n--" + f.lineBoundary + "--" + (f.finalCrLf ? "\r\n" : "");
    for (long at : {-3L, -2L, -1L, 0L, 1L, 2L, 3L, static_cast<long>(closing.size()) / 2,
                    static_cast<long>(closing.size()) - 1}) {
      // The first chunk ends at byte "at" of the closing delimiter.
      const long size = static_cast<long>(WEB_UPLOAD_CHUNK) - static_cast<long>(header.size()) - at;
      const std::string what = std::string(f.what) + ", chunk ends at " + std::to_string(at);
      std::string content(static_cast<size_t>(size), '\0');
      for (long i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 7 + at) & 0xff);
      std::ofstream(tmp_ + "/rfc.src", std::ios::binary) << content;
      std::ofstream(tmp_ + "/rfc.body", std::ios::binary) << header << content << closing;
      DownloadReply r = Split(CommandOutput("curl -s -i " + Login() + " -H 'Content-Type: multipart/form-data; " +
                                            f.type + "' --data-binary @" + tmp_ + "/rfc.body " + Url("UploadFile")));
      EXPECT_EQ(r.body, ok) << what << r.head;
      EXPECT_TRUE(stored(tmp_ + "/rfc.src", "rfc.bin")) << what;
    }
  }
}

TEST_F(WebDownloadTest, AHardwareInformationUploadReplacesTheOldFilesWithUnixLineEnds) {
  CommandOutput("echo old > " + root_ + "/usr/cfg/old.hwinf");
  CommandOutput("printf 'model=x\\r\\nsn=1\\r\\n' > " + tmp_ + "/new.hwinf");
  DownloadReply r =
      Split(CommandOutput("curl -s -i " + Login() + " -F file=@" + tmp_ + "/new.hwinf " + Url("UploadFile")));
  EXPECT_EQ(r.body, "{\"errcode\":0,\"data\":\"\"}") << r.head;
  EXPECT_EQ(FileSize(root_ + "/usr/cfg/old.hwinf"), -1);
  EXPECT_EQ(CommandOutput("cat " + root_ + "/usr/cfg/new.hwinf"), "model=x\nsn=1\n");
}

}  // namespace
