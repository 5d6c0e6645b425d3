// The app's command groups against the program itself, with curl and jq:
// settings saved and read back through the configuration file, live-view
// settings, lists of recordings placed on the card, locks and deletions,
// card, clock and cloud commands, the production line's commands behind the
// administrator login, and every malformed body answered with its code
// without a change. A reboot ends the run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "support/board_fixture.h"
#include "support/camapp_process.h"
#include "support/command_output.h"
#include "support/shell_client.h"
#include "support/test_paths.h"

namespace {

const char kFactoryPassword[] = "l1ne-Station";

class WebAppCmdCamappTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = MakeTestBoard();
    UseSmallPicture(root_);  // the picture is not looked at
    files_ = root_ + "/test-files";
    ::mkdir(files_.c_str(), 0755);
    // The production line's login is a setting of the secrets file.
    WriteText(root_ + "/usr/cfg/dftsecret.cfg", std::string("factorypassword=") + kFactoryPassword + "\n");
    if (!record_cfg_.empty()) WriteText(root_ + "/usr/cfg/record.cfg", record_cfg_);
    // Recordings as the storage manager keeps them: pre-allocated files
    // with the data length in the trailer.
    const std::string mp4 = files_ + "/clip.mp4";
    CommandOutput("ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=10 -t 2 -c:v libx264 -pix_fmt yuv420p -y " +
                  mp4);
    CommandOutput("head -c 2000 /dev/urandom > " + files_ + "/pic.src");
    const char* const kVideos[] = {
        "20240101120000_60.mp4",        // listed
        "20240101120100_900.mp4",       // 900 s: listed
        "20240101121700_901.mp4",       // 901 s: left out, still counted
        "20130101000000_60.mp4",        // before the oldest start: left out
        "S_20240101123000_600_30.mp4",  // time-lapse
    };
    for (const char* v : kVideos) ASSERT_TRUE(PlaceOnCard(mp4, std::string("/mnt/sd/DCIM/200video/") + v, 153600));
    ASSERT_TRUE(PlaceOnCard(files_ + "/pic.src", "/mnt/sd/DCIM/201photo/G_20240101120000_0040_X.jpg", 1536));
    app_ = new CamappProcess();
    ASSERT_TRUE(app_->Start(root_));
    ASSERT_TRUE(app_->WaitFor("WEB_TaskMain start!")) << app_->Output();
    port_ = 80 + app_->PortOffset();
    for (int i = 0; i < 300 && app_session_.empty(); ++i) {
      app_session_ = Login("admin", "tovek", "phone");
      if (app_session_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(app_session_.empty()) << app_->Output();
    line_session_ = Login("administrator", kFactoryPassword, "line");
    ASSERT_FALSE(line_session_.empty());
    // The card scan has indexed the recordings.
    for (int i = 0; i < 600 && Jq(App("APP_TimeLapseVideoListReq"), ".data") == ""; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
    RemoveTree(root_);
  }

  static void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static std::string Path(const std::string& devicePath) { return root_ + devicePath; }
  static std::string Trim(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

  // Copies a host file to a device path as a pre-allocated card file of
  // sizeKb KB whose trailer ("ZZZZ", length little-endian) holds its length.
  static bool PlaceOnCard(const std::string& from, const std::string& devicePath, long sizeKb) {
    const std::string to = Path(devicePath);
    const std::string len = Trim(CommandOutput("stat -c %s " + from));
    if (len.empty() || CommandOutput("mkdir -p $(dirname " + to + ") && cp " + from + " " + to + " && truncate -s " +
                                     std::to_string(sizeKb * 1024) + " " + to + " && echo ok") != "ok\n")
      return false;
    const long n = std::stol(len);
    unsigned char trailer[8] = {0x5A, 0x5A, 0x5A, 0x5A};
    for (int i = 0; i < 4; ++i) trailer[4 + i] = static_cast<unsigned char>(n >> (8 * i));
    FILE* f = std::fopen(to.c_str(), "r+b");
    if (f == nullptr) return false;
    const bool ok = std::fseek(f, sizeKb * 1024 - 8, SEEK_SET) == 0 && std::fwrite(trailer, 1, 8, f) == 8;
    return std::fclose(f) == 0 && ok;
  }

  // A command's reply; body is sent with POST unless null.
  static std::string Cmd(const std::string& session, const std::string& cmd, const std::string* body) {
    std::string args = "curl -s --max-time 120 -b SessionID=" + session;
    if (body != nullptr) {
      WriteText(files_ + "/body", *body);
      args += " --data-binary @" + files_ + "/body";
    }
    return Trim(CommandOutput(args + " 'http://127.0.0.1:" + std::to_string(port_) + "/cmd.cgi?cmd=" + cmd + "'"));
  }
  // Whether a reply is the "no session" error. Every command asks this, so it
  // is read here rather than by a jq run each time; the tests' own checks of
  // replies still go through jq.
  static bool SessionClosed(const std::string& reply) {
    static const std::regex kCode("^\\s*\\{\\s*\"errcode\"\\s*:\\s*(-?[0-9]+)\\s*[,}]");
    std::smatch m;
    return std::regex_search(reply, m, kCode) && m[1].str() == Err(0x7700003d);
  }
  // The tests of the suite share one program: a session closed after a
  // long idle time (the idle sweep) is opened again once.
  static std::string Again(std::string* session, const char* user, const char* password, const char* uid,
                           const std::string& cmd, const std::string* body) {
    std::string reply = Cmd(*session, cmd, body);
    if (!SessionClosed(reply)) return reply;
    const std::string fresh = Login(user, password, uid);
    if (fresh.empty()) return reply;
    *session = fresh;
    return Cmd(*session, cmd, body);
  }
  static std::string App(const std::string& cmd) { return Again(&app_session_, "admin", "tovek", "phone", cmd, nullptr); }
  static std::string App(const std::string& cmd, const std::string& body) {
    return Again(&app_session_, "admin", "tovek", "phone", cmd, &body);
  }
  static std::string Line(const std::string& cmd) {
    return Again(&line_session_, "administrator", kFactoryPassword, "line", cmd, nullptr);
  }
  static std::string Line(const std::string& cmd, const std::string& body) {
    return Again(&line_session_, "administrator", kFactoryPassword, "line", cmd, &body);
  }

  // jq -r over a text.
  static std::string Jq(const std::string& text, const std::string& filter) {
    WriteText(files_ + "/jq-in", text);
    return Trim(CommandOutput("jq -r '" + filter + "' " + files_ + "/jq-in 2>&1"));
  }
  // jq -c over the JSON text that a success reply carries in "data".
  static std::string Data(const std::string& reply, const std::string& filter) {
    WriteText(files_ + "/jq-in", reply);
    return Trim(CommandOutput("jq -r .data " + files_ + "/jq-in | jq -c '" + filter + "' 2>&1"));
  }
  static std::string Code(const std::string& reply) { return Jq(reply, ".errcode"); }
  static std::string Err(unsigned code) { return std::to_string(static_cast<int>(code)); }
  static std::string Board(const std::string& args) {
    return CommandOutput(std::string(CAM_BINARY_DIR) + "/camapp-board --root " + root_ + " " + args + " 2>&1");
  }
  // The value of a setting in the configuration file.
  static std::string Setting(const std::string& key) {
    return Trim(CommandOutput("xmllint --xpath 'string(//val[@name=\"" + key + "\"])' " +
                              Path("/usr/cfg/configparam.xml") + " 2>&1"));
  }
  static std::string Sql(const std::string& statement) {
    return Trim(CommandOutput("sqlite3 " + Path("/usr/cfg/log.db") + " \"" + statement + "\" 2>&1"));
  }
  static std::string Login(const std::string& user, const std::string& password, const std::string& uid) {
    std::smatch m;
    const std::string head = CommandOutput("curl -s -D - -o /dev/null 'http://127.0.0.1:" + std::to_string(port_) +
                                           "/cmd.cgi?cmd=API_RequestSessionID'");
    if (!std::regex_search(head, m, std::regex("SessionID=(s[0-9A-Za-z]{30})"))) return "";
    const std::string body =
        "{\"user\":\"" + user + "\",\"password\":\"" + password + "\",\"uid\":\"" + uid + "\",\"level\":0}";
    return Code(Cmd(m[1].str(), "API_RequestCertificate", &body)) == "0" ? m[1].str() : "";
  }
  // A playback list (cmd) and the number of recordings in the card's video
  // folder, which its count must equal: the placed ones, listed or not, and
  // the recorder's, its open file too. The recorder runs meanwhile (its
  // first segment may even take the oldest placed file, before the pool
  // files exist), so the list is asked again until the two agree.
  static std::pair<std::string, std::string> ListAndCard(const std::string& cmd) {
    std::string list, onCard;
    for (int i = 0; i < 50; ++i) {
      onCard = std::to_string(FilesMatching(Path("/mnt/sd/DCIM/200video"), std::regex(".*\\.mp4")).size());
      list = App(cmd);
      if (Data(list, ".num") == onCard) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return {list, onCard};
  }
  // Mailbox messages of the app session until one holds text.
  static std::string WaitMailbox(const std::string& text, int seconds) {
    std::string all;
    for (int i = 0; i < seconds * 2 && all.find(text) == std::string::npos; ++i) {
      all += App("API_GetMailboxData");
      Line("API_GetMailboxData");  // keeps the production line's session
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return all;
  }

  static std::string root_, files_, app_session_, line_session_, record_cfg_;
  static CamappProcess* app_;
  static int port_;
};

std::string WebAppCmdCamappTest::root_;
std::string WebAppCmdCamappTest::files_;
std::string WebAppCmdCamappTest::app_session_;
std::string WebAppCmdCamappTest::line_session_;
std::string WebAppCmdCamappTest::record_cfg_;
CamappProcess* WebAppCmdCamappTest::app_ = nullptr;
int WebAppCmdCamappTest::port_ = 0;

TEST_F(WebAppCmdCamappTest, SettingsSaveAndQueryRoundTripThroughTheConfigurationFile) {
  const std::string save =
      "{\"int_params\":[{\"key\":\"gsensor_range\",\"value\":0},{\"key\":\"speaker_turn\",\"value\":55},"
      "{\"key\":\"parking_power_mgr\",\"value\":-1},{\"key\":\"display_mode\",\"value\":1}],"
      "\"string_params\":[{\"key\":\"WDR_ENABLE\",\"value\":\"On\"},{\"key\":\"image_quality\",\"value\":\"high\"},"
      "{\"key\":\"timelapse_rec_switch\",\"value\":\"on\"},{\"key\":\"osd_switch\",\"value\":\"off\"}]}";
  ASSERT_EQ("0", Code(App("API_GeneralSave", save)));
  // gsensor_range 0 stores 2000; high quality switches lens correction off.
  for (int i = 0; i < 50 && Setting("media.gsensorrange") != "2000"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ("2000", Setting("media.gsensorrange"));
  EXPECT_EQ("55", Setting("media.speakervlaue"));
  EXPECT_EQ("1", Setting("media.wdrswitch"));
  EXPECT_EQ("2", Setting("media.viddismode"));
  EXPECT_EQ("0", Setting("media.ldcswitch"));
  EXPECT_EQ("0", Setting("media.normalrecswitch"));
  EXPECT_EQ("1", Setting("media.osdoff"));
  EXPECT_EQ("1", Setting("media.osdcover"));

  const std::string reply = App(
      "api_generalquery",
      "{\"keys\":[{\"key\":\"WDR_ENABLE\"},{\"key\":\"no_such_key\"},{\"key\":\"system_run_time\"},"
      "{\"key\":\"gsensor_range\"},{\"key\":\"speaker_turn\"},{\"key\":\"ldc_switch\"},{\"key\":\"vertical_mirror\"},"
      "{\"key\":\"timelapse_rec_switch\"},{\"key\":\"image_quality\"},{\"key\":\"osd_switch\"},"
      "{\"key\":\"ifcan_set_eventTime\"}],\"x\":1}");
  EXPECT_EQ("[\"WDR_ENABLE\",\"on\",\"ldc_switch\",\"na\",\"vertical_mirror\",\"na\",\"timelapse_rec_switch\",\"na\","
            "\"image_quality\",\"high\",\"osd_switch\",\"off\"]",
            Data(reply, "[.string_params[] | .key, .value]"))
      << reply;
  EXPECT_EQ("[\"system_run_time\",\"gsensor_range\",\"speaker_turn\",\"ifcan_set_eventTime\"]",
            Data(reply, "[.int_params[].key]"));
  EXPECT_EQ("[2000,55,1]", Data(reply, "[.int_params[1:][].value]"));

  // The G-sensor mode maps to a threshold of the detected chip and back.
  ASSERT_EQ("0", Code(App("API_GeneralSave", "{\"int_params\":[{\"key\":\"gsensor_mode\",\"value\":2}],"
                                             "\"string_params\":[]}")));
  EXPECT_EQ("[2]", Data(App("API_GeneralQuery", "{\"keys\":[{\"key\":\"gsensor_mode\"}]}"), "[.int_params[].value]"));

  // Refusals: the first failing key ends the save with its list's code;
  // keys before it stay saved.
  struct {
    const char* body;
    unsigned code;
  } const refused[] = {
      {"{\"int_params\":[{\"key\":\"parking_power_mgr\",\"value\":5}],\"string_params\":[]}", 0x77000046},
      {"{\"int_params\":[{\"key\":\"wdr_enable\",\"value\":1}],\"string_params\":[]}", 0x77000046},
      {"{\"int_params\":[{\"key\":\"system_run_time\",\"value\":1}],\"string_params\":[]}", 0x77000046},
      {"{\"int_params\":[],\"string_params\":[{\"key\":\"ifcan_set_eventTime\",\"value\":\"1\"}]}", 0x77000047},
      {"{\"int_params\":[],\"string_params\":[{\"key\":\"mic_switch\",\"value\":\"on \"}]}", 0x77000047},
  };
  for (const auto& r : refused) EXPECT_EQ(Err(r.code), Code(App("API_GeneralSave", r.body))) << r.body;

  // The camera binds to the first app that names itself; "null" releases it.
  const std::string bound = Data(App("API_GeneralQuery", "{\"keys\":[{\"key\":\"default_user\"}]}"),
                                 ".string_params[0].value");
  EXPECT_EQ("\"line\"", bound);  // the last login named itself
  auto saveUser = [](const std::string& name) {
    return Code(App("API_GeneralSave",
                    "{\"int_params\":[],\"string_params\":[{\"key\":\"default_user\",\"value\":\"" + name + "\"}]}"));
  };
  EXPECT_EQ(Err(0x77000047), saveUser("other"));
  EXPECT_EQ("0", saveUser("line"));
  EXPECT_EQ("0", saveUser("null"));
  EXPECT_EQ("0", saveUser("other"));
  EXPECT_EQ("other", Setting("web.dftuser"));
}

TEST_F(WebAppCmdCamappTest, LiveViewSettingsAndSnapshot) {
  // The capability reply is the record itself, not the success record.
  const std::string cap = App("APP_AvCapReq");
  // (the main stream's size follows the image quality the suite saved)
  EXPECT_EQ("0|true|AACLC|16000",
            Jq(cap, "\"\\(.errcode)|\\(.data.bs_pixel|test(\"^[0-9]+x[0-9]+$\"))|\\(.data.aud_pt)|\\(.data.aud_samplerate)\""))
      << cap;
  struct {
    int rate;
    const char* code;
    int reported;
  } const rates[] = {{7, "0", 7}, {8, "0", 15}, {15, "0", 15}, {16, "0", 30}, {30, "0", 30},
                     {0, "1996488772", 30}, {31, "1996488772", 30}, {-1, "1996488772", 30}};
  for (const auto& r : rates) {
    EXPECT_EQ(r.code, Code(App("APP_AvCapSet", "{\"stream_type\":0,\"frmrate\":" + std::to_string(r.rate) + "}")))
        << r.rate;
    EXPECT_EQ("{\"playmode\":\"live\",\"stream_type\":1,\"frmrate\":" + std::to_string(r.reported) + "}",
              Data(App("API_PlayModeQuery"), "."))
        << r.rate;
  }
  EXPECT_EQ(Err(0x77000044), Code(App("APP_AvCapSet", "{\"stream_type\":2,\"frmrate\":30}")));
  EXPECT_EQ(Err(0x77000044), Code(App("APP_PlaybackLiveSwitch", "{\"switch\":\"Live\",\"playtime\":\"\"}")));
  EXPECT_EQ("{\"errcode\":0,\"data\":\"\"}", App("APP_PlaybackLiveSwitch", "{\"switch\":\"live\",\"playtime\":\"1\"}"));
  EXPECT_EQ("{\"errcode\":0,\"data\":\"\"}", App("API_CameraCapture"));
}

TEST_F(WebAppCmdCamappTest, ListsOfRecordingsOnTheCard) {
  // Every recording is counted; the 901 s recording, the one from 2013 and
  // the recorder's open file are left out of the list.
  const auto [list, onCard] = ListAndCard("APP_PlaybackListReq");
  EXPECT_EQ(onCard, Data(list, ".num")) << list;
  EXPECT_EQ("[\"20240101120000_60.mp4\",\"20240101120100_900.mp4\",\"S_20240101123000_600_30.mp4\"]",
            Data(list, "[.file[].name | select(test(\"^(S_)?2024\"))] | sort"));
  EXPECT_EQ("{\"type\":\"45\",\"event\":\"7\",\"starttime\":\"1704112200\",\"endtime\":\"1704112800\"}",
            Data(list, ".file[] | select(.name|startswith(\"S_\")) | {type,event,starttime,endtime}"));
  EXPECT_EQ("[\"0\",\"2\",\"0\"]", Data(list, ".file[] | select(.name==\"20240101120000_60.mp4\") | [.type,.event,.matchval]"));

  // The rear list (no rear camera here: empty) only for the exact command
  // name in the request line; any other case lists the front camera.
  EXPECT_EQ("{\"errcode\":0,\"data\":\"\"}", App("APP_PlaybackListReq_RearCam"));
  const auto [front, frontOnCard] = ListAndCard("app_playbacklistreq_rearcam");
  EXPECT_EQ(frontOnCard, Data(front, ".num")) << front;
  EXPECT_EQ("[\"20240101120000_60.mp4\",\"20240101120100_900.mp4\",\"S_20240101123000_600_30.mp4\"]",
            Data(front, "[.file[].name | select(test(\"^(S_)?2024\"))] | sort"));

  EXPECT_EQ("[\"S_20240101123000_600_30.mp4\"]", Data(App("APP_TimeLapseVideoListReq"), "[.file[].name]"));
  const std::string events = App("APP_EventListReq");
  EXPECT_EQ("{\"num\":1,\"img\":\"G_20240101120000_0040_X.jpg\",\"type\":\"0\",\"size\":\"1536\"}",
            Data(events, "{num, img: .event[0].imgname, type: .event[0].eventtype, size: .event[0].imgsize}"))
      << events;
  // An empty list is empty data.
  EXPECT_EQ("{\"errcode\":0,\"data\":\"\"}", App("APP_EventListReq_RearCam"));
}

TEST_F(WebAppCmdCamappTest, ParkingEventsComeFromTheEventLogAndFitTheirBuffer) {
  EXPECT_EQ("{\"event\":[]}", Data(App("APP_ParkingEventListReq"), "."));
  ASSERT_EQ("", Sql("insert into log(event_user,event_time,event_type,event) values"
                    "('admin',1,14,'{\\\"g\\\":1}'),('admin',2,15,'{\\\"low\\\":2}'),('app',3,14,'{\\\"x\\\":3}')"));
  EXPECT_EQ("{\"event\":[{\"g\":1},{\"low\":2}]}", Data(App("APP_ParkingEventListReq"), "."));
  // Many long rows: the text stays within its 4096 bytes and stays JSON.
  // Rows of 255 characters, the longest the log keeps.
  const std::string row = "{\\\"p\\\":\\\"" + std::string(247, 'p') + "\\\"}";
  std::string values;
  for (int i = 0; i < 20; ++i) values += std::string(i ? "," : "") + "('admin',10,14,'" + row + "')";
  ASSERT_EQ("", Sql("insert into log(event_user,event_time,event_type,event) values" + values));
  const std::string full = App("APP_ParkingEventListReq");
  const std::string length = Jq(full, ".data | length");
  EXPECT_LE(std::stoi(length), 4095) << full;
  // Two short rows and 15 long ones: a 16th would not leave room for "]}".
  EXPECT_EQ("17", Data(full, ".event | length"));
  EXPECT_EQ("{\"errcode\":0,\"data\":\"\"}", App("APP_ParkingEventListClear"));
  EXPECT_EQ("0", Sql("select count(*) from log where event_type in (14,15)"));
  EXPECT_EQ("{\"event\":[]}", Data(App("APP_ParkingEventListReq"), "."));
}

TEST_F(WebAppCmdCamappTest, LockDeleteStopAndClipRegion) {
  struct {
    const char* body;
    const char* code;
  } const locks[] = {
      {"{\"switch\":\"LOCK\",\"filename\":\"L_20240101120010_30.mp4\"}", "0"},
      {"{\"switch\":\"lock\",\"filename\":\"L_20250101120010_30.mp4\"}", "1996488767"},  // nothing recorded
      {"{\"switch\":\"lock\",\"filename\":\"L_2024010112001\"}", "1996488758"},          // 20 characters
      // A span that recordings still cover cannot be unlocked.
      {"{\"switch\":\"unlock\",\"filename\":\"L_20240101120010_30.mp4\"}", "1996488757"},
      {"{\"switch\":\"unlock\",\"filename\":\"L_20250101120010_30.mp4\"}", "0"},
      {"{\"switch\":\"on\",\"filename\":\"L_20240101120010_30.mp4\"}", "1996488772"},
  };
  for (const auto& l : locks) EXPECT_EQ(l.code, Code(App("API_SetLockFile", l.body))) << l.body;

  // A locked name is skipped, the picture deleted (and names of pictures
  // that do not exist pass); the answer comes first, and the lists wait
  // while the paced deletion runs (at least 4 x 100 ms + 2 s here).
  const std::string picture = Path("/mnt/sd/DCIM/201photo/G_20240101120000_0040_X.jpg");
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ("{\"errcode\":0,\"data\":\"\"}",
            App("APP_DeleteEvent", "{\"file\":[\"L_20240101120000_60.mp4\",\"G_20240101120000_0040_X.jpg\","
                                   "\"G_20240101120000_0041_X.jpg\",\"G_20240101120000_0042_X.jpg\","
                                   "\"G_20240101120000_0043_X.jpg\"]}"));
  EXPECT_EQ(Err(0x77000056), Code(App("APP_PlaybackListReq")));
  while (Code(App("APP_EventListReq")) != "0" && std::chrono::steady_clock::now() - begin < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(2400));
  EXPECT_EQ("{\"errcode\":0,\"data\":\"\"}", App("APP_EventListReq"));
  struct stat st = {};
  EXPECT_NE(0, ::stat(picture.c_str(), &st));
  const auto [kept, keptOnCard] = ListAndCard("APP_PlaybackListReq");
  EXPECT_EQ(keptOnCard, Data(kept, ".num")) << kept;

  EXPECT_EQ(Err(0x77000044), Code(App("APP_StopDownload", "{\"type\":2}")));
  EXPECT_EQ("0", Code(App("APP_StopDownload", "{\"type\":1}")));
  EXPECT_EQ("0", Code(App("API_SuperDownload")));

  EXPECT_EQ(Err(0x77000036), Code(App("API_SetClipRegion", "{\"px\":0,\"py\":0,\"w\":10001,\"h\":100}")));
  EXPECT_EQ("0", Code(App("API_SetClipRegion", "{\"px\":100,\"py\":200,\"w\":5000,\"h\":4000}")));
  EXPECT_EQ("{\"px\":100,\"py\":200,\"w\":5000,\"h\":4000}", Data(App("API_GetClipRegion"), "."));
}

TEST_F(WebAppCmdCamappTest, DeviceClockCloudAndLoginLog) {
  const std::string info = App("API_GetStorageInfo");
  EXPECT_EQ("true", Data(info, ".sdcapacity > 0 and .sdspare > 0 and .playback_size == .sdcapacity and .stmsize == 0"))
      << info;
  EXPECT_EQ("[0,1048576]", Data(info, "[.n_num, .cycle_record_space]"));
  // The base information tells the same card.
  const std::string base = App("API_GetBaseInfo");
  EXPECT_EQ(Data(info, ".sdcapacity"), Data(base, ".sdcapacity")) << base;
  EXPECT_EQ("true", Data(base, ".sdspare > 0")) << base;

  // The date moves the board's clock, with its zone.
  EXPECT_EQ("0", Code(App("API_SyncDate", "{\"date\":\"20300102030405\",\"imei\":\"8600\",\"time_zone\":28800}")));
  EXPECT_NE(std::string::npos, Board("cmdlog").find("date -s '2030-01-02 03:04:05'\n"));
  EXPECT_EQ("28800", Setting("web.timezone"));
  EXPECT_EQ("0", Code(App("API_SyncDate", "{\"date\":\"20300102030405\",\"imei\":\"8600\"}")));
  EXPECT_EQ("0", Setting("web.timezone"));
  EXPECT_EQ("{\"date\":\"2030", Data(Line("API_EquipGetTime"), ".").substr(0, 13));

  // The cloud secret is stored, never read back.
  EXPECT_EQ("0", Code(App("API_S3_AuthSet", "{\"bucket\":\"b1\",\"access_key\":\"AK\",\"secret_access_key\":\"S3-secret\","
                                           "\"sync_time\":\"02:00\",\"time_zone_id\":\"Asia/X\",\"time_zone\":28800}")));
  EXPECT_EQ("{\"bucket\":\"b1\",\"access_key\":\"AK\",\"secret_access_key\":\"\",\"sync_time\":\"02:00\","
            "\"time_zone_id\":\"Asia/X\",\"time_zone\":28800}",
            Data(App("API_S3_AuthGet"), "."));
  EXPECT_EQ("S3-secret", Setting("web.s3secretaccesskey"));

  EXPECT_EQ("{\"info\":[]}", Data(App("API_GetLogonRecord", "{\"num\":3}"), "."));
  EXPECT_EQ("0", Code(App("API_SetLogonInfo", "{\"t\":1}")));
  EXPECT_EQ("0", Code(App("API_SetLogonInfo", "{\"t\":2}")));
  EXPECT_EQ("{\"info\":[{\"t\":1}]}", Data(App("API_GetLogonRecord", "{\"num\":1}"), "."));
  // A count the reply could never be sized for is bounded by the log.
  EXPECT_EQ("{\"info\":[{\"t\":1},{\"t\":2}]}", Data(App("API_GetLogonRecord", "{\"num\":4294967295}"), "."));

  EXPECT_EQ("{\"version\":0}", Data(App("API_GetCarCustomVersion"), "."));
  EXPECT_EQ("{\"SdBadClus\":0}", Data(App("API_GetSdBadClus"), "."));
  EXPECT_EQ("true", Data(App("API_QueryTemperature"), "has(\"cpu_temp\") and has(\"cpu_temp_reg\")"));
  EXPECT_EQ("0", Code(App("API_RecordOpt", "off")));
  EXPECT_EQ("0", Code(App("API_RecordOpt", "on")));
  EXPECT_EQ("0", Code(App("API_SetDefaultCfg")));
  EXPECT_EQ("default", CommandOutput("cat " + Path("/usr/cfg/dftflag")));
  WriteText(Path("/usr/cfg/dftflag"), "normal");
}

// "/" and "/login.html" serve the login page, never cached; the debug
// shell's web group tells the version and the sessions' addresses.
TEST_F(WebAppCmdCamappTest, LoginPageAndTheShellsWebGroup) {
  WriteText(Path("/mnt/sd/DCIM/200video/login.html"), "<html>login</html>");
  for (const char* url : {"/", "/login.html"}) {
    const std::string reply = CommandOutput("curl -s -i http://127.0.0.1:" + std::to_string(port_) + url);
    EXPECT_NE(std::string::npos, reply.find("Cache-Control: no-cache")) << url << reply;
    EXPECT_NE(std::string::npos, reply.find("\r\n\r\n<html>login</html>")) << url << reply;
  }
  auto shell = ShellClient::LogOn(static_cast<uint16_t>(1123 + app_->PortOffset()));
  ASSERT_TRUE(shell);
  const std::string version = shell->Run("web version");
  EXPECT_NE(std::string::npos, version.find(" Software version : v3.3.0.0\r\n")) << version;
  const std::string users = shell->Run("web user");
  EXPECT_NE(std::string::npos, users.find("   127.0.0.1   ")) << users;
}

// Every body the app can get wrong: its JSON error code and nothing changed
// (the configuration, the identity files, the logs, the clip region).
TEST_F(WebAppCmdCamappTest, MalformedBodiesAnswerTheirCodeAndChangeNothing) {
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  struct {
    const char* cmd;
    std::string body;  // "-": no body at all
    unsigned code;
  } const cases[] = {
      {"API_GeneralQuery", "-", 0x77000043},
      {"API_GeneralQuery", "{}", 0x7700003a},
      {"API_GeneralQuery", "{\"keys\":[{\"Key\":\"wdr_enable\"}]}", 0x7700003a},
      {"API_GeneralQuery", "{\"keys\":\"wdr_enable\"}", 0x7700003a},
      {"API_GeneralQuery", "not json", 0x7700003a},
      {"API_GeneralSave", "{\"int_params\":[]}", 0x7700003a},
      {"API_GeneralSave", "{\"int_params\":[{\"key\":\"speaker_turn\",\"value\":\"5\"}],\"string_params\":[]}",
       0x7700003a},
      {"API_GeneralSave", "{\"int_params\":[{\"key\":\"speaker_turn\",\"value\":101}],\"string_params\":[]}",
       0x77000046},
      {"API_GeneralSave", "{\"int_params\":[{\"key\":\"anti_fog\",\"value\":257}],\"string_params\":[]}", 0x77000046},
      {"API_GeneralSave", "{\"int_params\":[],\"string_params\":[{\"key\":\"wdr_enable\",\"value\":\"on1\"}]}",
       0x77000047},
      {"APP_AvCapSet", "{\"stream_type\":\"0\",\"frmrate\":8}", 0x7700003a},
      {"APP_AvCapSet", "{\"stream_type\":0}", 0x7700003a},
      {"APP_AvCapSet", "{\"stream_type\":1,\"frmrate\":61}", 0x77000044},
      {"APP_PlaybackLiveSwitch", "{\"switch\":1,\"playtime\":\"\"}", 0x7700003a},
      {"APP_PlaybackLiveSwitch", "{\"switch\":\"playback\",\"playtime\":\"\"}", 0x77000044},
      {"APP_DeleteEvent", "-", 0x77000043},
      {"APP_DeleteEvent", "{\"file\":\"20240101120000_60.mp4\"}", 0x7700003a},
      {"APP_DeleteEvent", "{\"file\":[60]}", 0x7700003a},
      {"APP_DeleteEvent", "{}", 0x7700003a},
      {"API_SetLockFile", "{\"switch\":\"lock\"}", 0x7700003a},
      {"API_SetLockFile", "{\"switch\":\"lock\",\"filename\":7}", 0x7700003a},
      {"API_SetLockFile", "{\"switch\":\"lock\",\"filename\":\"L_20240101120000\"}", 0x77000036},
      {"APP_StopDownload", "{\"type\":-1}", 0x7700003a},
      {"APP_StopDownload", "{\"type\":\"0\"}", 0x7700003a},
      {"APP_StopDownload", "{\"type\":2}", 0x77000044},
      {"API_SetClipRegion", "{\"px\":1,\"py\":1,\"w\":1}", 0x7700003a},
      {"API_SetClipRegion", "{\"px\":10001,\"py\":0,\"w\":1,\"h\":1}", 0x77000036},
      {"API_SyncDate", "-", 0x77000043},
      {"API_SyncDate", "{\"date\":20300101000000,\"imei\":\"x\"}", 0x7700003a},
      {"API_SyncDate", "{\"date\":\"2030010100000\",\"imei\":\"x\"}", 0x77000044},
      {"API_SyncDate", "{\"date\":\"2030010100000a\",\"imei\":\"x\",\"time_zone\":0}", 0x77000044},
      {"API_SyncDate", "{\"date\":\"20300101000000\",\"imei\":\"x\",\"time_zone\":90000}", 0x77000041},
      {"API_AuthModify", "{\"username\":\"cam\"}", 0x7700003a},
      {"API_SetRouterAuth", "{\"name\":\"net\"}", 0x7700003a},
      {"API_SetRouterAuth", "{\"name\":\"net\",\"passwd\":\"7chars!\"}", 0x77000036},
      {"API_SetRouterAuth", "{\"name\":\"\",\"passwd\":\"\"}", 0x77000036},
      {"API_S3_AuthSet", "{\"bucket\":\"b\"}", 0x7700003a},
      {"API_S3_AuthSet",
       "{\"bucket\":\"b\",\"access_key\":\"a\",\"secret_access_key\":\"s\",\"sync_time\":\"t\",\"time_zone_id\":\"z\","
       "\"time_zone\":\"8\"}",
       0x7700003a},
      {"API_S3_AuthSet",
       "{\"bucket\":\"b\",\"access_key\":\"a\",\"secret_access_key\":\"s\",\"sync_time\":\"t\",\"time_zone_id\":\"z\","
       "\"time_zone\":50000000}",
       0x77000040},
      {"API_UpdFileMd5", "{\"md5\":\"x\"}", 0x77000044},
      {"API_UpdFileMd5", "{\"filename\":\"upd.tar.gz\",\"md5\":\"" + md5 + "0\"}", 0x77000044},
      {"API_UpdFileMd5", "{\"filename\":\"upd.tar.gz\",\"checksum\":\"" + md5 + "\"}", 0x7700003a},
      {"API_SetLogonInfo", "-", 0x77000043},
      {"API_SetLogonInfo", std::string(256, 'l'), 0x77000044},
      {"API_GetLogonRecord", "{\"num\":0}", 0x77000044},
      {"API_GetLogonRecord", "{\"num\":\"1\"}", 0x7700003a},
      {"API_RecordOpt", "-", 0x77000043},
      {"API_RecordOpt", "start", 0x77000036},
      {"API_SetUuid", "{\"uuid\":\"" + std::string(96, 'b') + "\"}", 0x7700003a},
      {"API_SetUuid", "{\"uuid\":\"" + std::string(97, 'b') + "\",\"matchid\":\"1234\"}", 0x77000036},
      {"API_SetSn", "{\"sn\":5}", 0x7700003a},
      {"API_SetSn", "{\"sn\":\"" + std::string(31, 'c') + "\"}", 0x77000036},
      {"API_SetSn", "{\"sn\":\"" + std::string(32, 'z') + "\"}", 0x77000036},  // not a stored form
      {"API_SetTestResult", std::string(256, 't'), 0x77000044},
      {"API_EquipSetEvent", "x", 0x77000036},
      {"API_EquipAudioLoop", "-", 0x77000043},
      {"APP_EquipTestReady", "-", 0x77000043},
  };
  auto state = [] {
    return CommandOutput("cd " + root_ + "/usr/cfg && cat configparam.xml sn uuid equiplog 2>/dev/null | md5sum") +
           Sql("select count(*) from log") + App("API_GetClipRegion");
  };
  const std::string before = state();
  for (const auto& c : cases) {
    const std::string reply = c.body == "-" ? Line(c.cmd) : Line(c.cmd, c.body);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", c.code);
    EXPECT_EQ(Err(c.code) + "|" + hex, Jq(reply, "\"\\(.errcode)|\\(.data.data[0])\"")) << c.cmd << " " << c.body;
  }
  EXPECT_EQ(before, state());
}

TEST_F(WebAppCmdCamappTest, FormatAnswersFirstRefusesASecondAndReportsByMailbox) {
  App("API_GetMailboxData");
  EXPECT_EQ("{\"errcode\":0,\"data\":\"\"}", App("API_MmcFormat"));
  EXPECT_EQ(Err(0x77000059), Code(App("API_MmcFormat")));
  EXPECT_EQ(Err(0x77000059), Code(App("API_RecordOpt", "on")));
  EXPECT_EQ(Err(0x77000056), Code(App("APP_PlaybackListReq")));
  const std::string box = WaitMailbox("MSG_MMCWarning", 120);
  EXPECT_NE(std::string::npos, box.find("{\\\\\\\"error\\\\\\\":5}")) << box << app_->Output();
  EXPECT_EQ("{\"errcode\":0,\"data\":\"\"}", App("APP_PlaybackListReq"));
  EXPECT_NE(std::string::npos, Board("cmdlog").find("mkdosfs"));
}

TEST_F(WebAppCmdCamappTest, ProductionLineCommandsNeedTheAdministrator) {
  const std::string sn = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(Err(0x7700003d), Code(App("API_SetSn", "{\"sn\":\"" + sn + "\"}")));
  EXPECT_EQ(Err(0x7700003d), Code(App("API_EquipGetTime")));
  EXPECT_EQ("", Login("administrator", "wrong", "x"));

  EXPECT_EQ(Err(0x77000036), Code(Line("API_SetSn", "{\"sn\":\"" + sn.substr(1) + "\"}")));
  EXPECT_EQ("0", Code(Line("API_SetSn", "{\"sn\":\"" + sn + "\"}")));
  EXPECT_EQ(sn, CommandOutput("cat " + Path("/usr/cfg/sn")));

  const std::string uuid(96, 'a');
  EXPECT_EQ(Err(0x77000036), Code(Line("API_SetUuid", "{\"uuid\":\"" + uuid.substr(1) + "\",\"matchid\":\"1234\"}")));
  EXPECT_EQ(Err(0x77000036), Code(Line("API_SetUuid", "{\"uuid\":\"" + uuid + "\",\"matchid\":\"123\"}")));
  EXPECT_EQ("0", Code(Line("API_SetUuid", "{\"uuid\":\"" + uuid + "\",\"matchid\":\"1234\"}")));
  EXPECT_EQ(uuid, CommandOutput("cat " + Path("/usr/cfg/uuid")));

  WriteText(Path("/usr/cfg/sensorver"), "model=x\nversion=12");
  EXPECT_EQ("{\"sensorver\":12}", Data(Line("API_EquipGetSensorVer"), "."));
  EXPECT_EQ("{\"state\":\"ok\"}", Data(Line("API_GetGsensorState"), "."));
  EXPECT_EQ(Err(0x77000036), Code(Line("API_EquipODBTest")));
  EXPECT_EQ(Err(0x7700004b), Code(Line("API_HwinfoQuery")));
  EXPECT_EQ("0", Code(Line("API_EquipSetEvent", "10")));
  EXPECT_EQ("0", Code(Line("API_SetDeviceTestType", "1")));
  EXPECT_EQ("0", Code(Line("API_EquipAudioLoop", "off")));
  EXPECT_EQ("0", Code(Line("API_EquipOpenRtsp")));
  EXPECT_EQ("0", Code(Line("APP_EquipTestReady", "4")));
  EXPECT_EQ("{\"state\":\"on\"}", Data(Line("API_EquipACCState"), "."));

  // The reset button pressed (GPIO 5_0 low) answers at once.
  Board("gpio 40 0");
  EXPECT_EQ("0", Code(Line("API_EquipResetBtn")));
  Board("gpio 40 1");

  EXPECT_EQ(Err(0x77000044), Code(Line("API_SetTestResult", std::string(256, 'r'))));
  EXPECT_EQ("0", Code(Line("API_SetTestResult", "PASS;")));
  EXPECT_EQ("PASS;", CommandOutput("cat " + Path("/usr/cfg/equiplog")));
  EXPECT_EQ("0", Code(Line("API_EquipResetCfg")));
  EXPECT_EQ("0", CommandOutput("cat " + Path("/usr/cfg/telnet")));
}

// A hardware-information upload during the rear camera's equipment test has
// no destination (0x77000038) and changes nothing; outside it the new file
// replaces the old ones, is loaded, and the exposure control is set up
// again. That reset shows in the ISP's exposure attributes ("media
// getexpInfo"): a compensation set by hand ("media setExpCom") goes back to
// 56. The continuous adjustment writes 56 as well, every fifth frame, and
// resets a DRC strength set by hand in the same step; a DRC strength still
// in place after the upload shows that no adjustment came in between, so an
// upload is repeated until it falls in such a quiet window. At one frame a
// second ("media setFrameRate") that window is five seconds long.
TEST_F(WebAppCmdCamappTest, HardwareInformationIsRefusedDuringTheRearCameraTestAndElseResetsTheExposure) {
  auto shell = ShellClient::LogOn(static_cast<uint16_t>(1123 + app_->PortOffset()));
  ASSERT_TRUE(shell);
  shell->Run("media setFrameRate 1");
  const auto number = [&](const std::string& cmd, const std::string& key) {
    std::smatch m;
    const std::string out = shell->Run(cmd);
    return std::regex_search(out, m, std::regex(key + "([0-9]+)")) ? std::stoi(m[1]) : -1;
  };
  WriteText(files_ + "/new.hwinf", "lens=2\r\n");
  // The reply to an upload of new.hwinf and the compensation after it, in a
  // window without adjustment (-1 when none came).
  const auto quietUpload = [&](std::string* reply) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      App("API_GetMailboxData");  // the app's session is open
      shell->Run("media setDRCAttr 1 200");
      shell->Run("media setExpCom 77");
      *reply = Trim(CommandOutput("curl -s --max-time 60 -b SessionID=" + app_session_ + " -F file=@" + files_ +
                                  "/new.hwinf 'http://127.0.0.1:" + std::to_string(port_) + "/UploadFile'"));
      const int compensation = number("media getexpInfo", "u8Compensation:");
      if (number("media getDRCAttr", "manual:") == 200) return compensation;
    }
    return -1;
  };
  WriteText(Path("/usr/cfg/old.hwinf"), "lens=1\n");
  const size_t loaded = app_->Output().size();

  ASSERT_EQ("0", Code(Line("API_SetDeviceTestType", "1")));  // a rear-camera unit
  std::string reply;
  EXPECT_EQ(77, quietUpload(&reply));
  EXPECT_EQ(Err(0x77000038), Code(reply)) << reply;
  EXPECT_EQ("lens=1\n", ReadText(Path("/usr/cfg/old.hwinf")));
  EXPECT_TRUE(FilesMatching(Path("/usr/cfg"), std::regex(".*new\\.hwinf.*")).empty());
  EXPECT_EQ(std::string::npos, app_->Output().find("[SYSM_LoadHardwareInfo]", loaded));

  ASSERT_EQ("0", Code(Line("API_SetDeviceTestType", "0")));
  EXPECT_EQ(56, quietUpload(&reply));
  EXPECT_EQ("0", Code(reply)) << reply;
  EXPECT_TRUE(FilesMatching(Path("/usr/cfg"), std::regex("old\\.hwinf")).empty());
  EXPECT_EQ("lens=2\n", ReadText(Path("/usr/cfg/new.hwinf")));
  EXPECT_TRUE(app_->WaitFor("[SYSM_LoadHardwareInfo]: Load File(/usr/cfg/new.hwinf) success", 30000, loaded));
  std::remove(Path("/usr/cfg/new.hwinf").c_str());
  shell->Run("media setFrameRate 30");  // the sensor's rate on this board
}

// Last: the program ends with the reboot.
TEST_F(WebAppCmdCamappTest, RebootAnswersThenRestartsTheBoard) {
  EXPECT_EQ("{\"errcode\":0,\"data\":\"\"}", App("API_Reboot"));
  // The orderly stop, then the board's reboot, which ends the program.
  std::string log;
  for (int i = 0; i < 600 && log.find("\nreboot") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    log = ReadText(Path("/board/log/cmd.log"));  // what "camapp-board cmdlog" shows
  }
  EXPECT_NE(std::string::npos, log.find("\nreboot")) << log << app_->Output();
}

}  // namespace

// The recorder cutting 5 s segments: its recordings reach the playback list
// with the times their names give, and ffprobe reads them on the card.
class WebAppCmdRecorderTest : public WebAppCmdCamappTest {
 protected:
  static void SetUpTestSuite() {
    record_cfg_ = "segmentframes=150\n";
    WebAppCmdCamappTest::SetUpTestSuite();
  }
};

TEST_F(WebAppCmdRecorderTest, PlaybackListHoldsTheRecordersRecordings) {
  const char kRecorded[] = "[.file[] | select(.name | test(\"^(S_)?2024\") | not)]";
  std::string list;
  for (int i = 0; i < 240 && std::atoi(Data(list, std::string(kRecorded) + " | length").c_str()) < 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    list = App("APP_PlaybackListReq");
  }
  const std::string entry = Data(list, std::string(kRecorded) + " | .[0]");
  ASSERT_NE("null", entry) << list << app_->Output();
  std::smatch m;
  const std::string name = Jq(entry, ".name");
  ASSERT_TRUE(std::regex_match(name, m, std::regex("[0-9]{14}_([0-9]+)\\.mp4"))) << entry;
  EXPECT_EQ(m[1].str(), Jq(entry, "(.endtime|tonumber) - (.starttime|tonumber)")) << entry;
  EXPECT_EQ("[\"0\",\"2\",\"0\"]", Jq(entry, "[.type,.event,.matchval] | tojson"));
  // The video stream covers the named length (the cut falls on a frame of
  // the next second at most).
  const std::string seconds =
      Trim(CommandOutput("ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 " +
                         Path("/mnt/sd/DCIM/200video/" + name)));
  ASSERT_FALSE(seconds.empty()) << name;
  EXPECT_NEAR(std::stod(seconds), std::stod(m[1].str()), 2.0) << name;
}
