// The app interface's pieces in-process: the command table, the reply
// records, the content types, the web timers and message filter, the
// identity files and the idle sweep of sessions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "middleware/data/qmw_data.h"
#include "middleware/web/qmw_web.h"
#include "platform/board.h"
#include "runtime/bsp_msg.h"
#include "runtime/bsp_timer.h"
#include "support/board_fixture.h"
#include "web/web_baseinfo.h"
#include "web/web_cgi.h"
#include "web/web_entry.h"
#include "web/web_http.h"
#include "web/web_reply.h"
#include "web/web_session.h"
#include "web/web_timer.h"

namespace {

// Calls the interface's functions directly, with no server running, and compares what they return
// with literal text and codes. The command table, the timers with their check handler, the session
// clock and module, and the client indexes outlive a single test, so the tests that use them put
// them back at the end: they clear the table, kill the timers, pass a null clock or hand indexes
// back. Time is never waited for: a hand-built message stands in for a timer expiry, and a
// variable stands in for the session clock.
void Handler(u32) {}
void Other(u32) {}

TEST(WebCgiTable, RegistrationLimitsAndCaseBlindLookupOfTheLatestRow) {
  WEB_ClearFuncTable();
  EXPECT_EQ(WEB_RegistCgiFunc("", 1, Handler), 1u);
  EXPECT_EQ(WEB_RegistCgiFunc(nullptr, 1, Handler), 1u);
  EXPECT_EQ(WEB_RegistCgiFunc("API_X", 1, nullptr), 1u);
  // 63 characters is the longest name accepted; 64 is refused rather than cut.
  EXPECT_EQ(WEB_RegistCgiFunc(std::string(64, 'A').c_str(), 1, Handler), 1u);
  EXPECT_EQ(WEB_RegistCgiFunc(std::string(63, 'A').c_str(), 1, Handler), 0u);
  EXPECT_EQ(WEB_RegistCgiFunc("API_GetBaseInfo", 2, Handler), 0u);
  EXPECT_EQ(WEB_RegistCgiFunc("api_getbaseinfo", 1, Other), 0u);
  const WEB_S_FUNC_RECORD* row = WEB_GetFuncRecordPointer("Api_GetBaseInfo");
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->name, "API_GETBASEINFO");
  EXPECT_EQ(row->handler, &Other);  // the later registration hides the earlier
  EXPECT_EQ(WEB_GetFuncRecordPointer("API_Unknown"), nullptr);
  // Each filler name carries the current row count, so no two are alike. CMD99 is added when the
  // count is 99, so finding it below also needs a table of at least 100 rows.
  while (WEB_GetFuncNum() < WEB_FUNC_TABLE_MAX)
    ASSERT_EQ(WEB_RegistCgiFunc(("CMD" + std::to_string(WEB_GetFuncNum())).c_str(), 1, Handler), 0u);
  EXPECT_EQ(WEB_RegistCgiFunc("API_OneTooMany", 1, Handler), 1u);
  EXPECT_EQ(WEB_GetFuncNum(), WEB_FUNC_TABLE_MAX);
  EXPECT_NE(WEB_GetFuncRecordPointer("cmd99"), nullptr);
  WEB_ClearFuncTable();
}

// The code is printed as a signed 32-bit number: 0x9b000001 is 2600468481, and less 4294967296
// that gives -1694498815. A count of 0 leaves the inner list empty even though a string array is
// passed.
TEST(WebReply, ErrorRecordsCarryTheCodeSignedAndInHex) {
  struct Case {
    u32 code;
    u32 count;
    const char* json;
  } const cases[] = {
      {10, 0, "{\"errcode\":10,\"data\":{\"errcode\":10,\"data\":[]}}"},
      {0x7700003c, 1, "{\"errcode\":1996488764,\"data\":{\"errcode\":1996488764,\"data\":[\"0x7700003c\"]}}"},
      {0x9b000001, 1, "{\"errcode\":-1694498815,\"data\":{\"errcode\":-1694498815,\"data\":[\"0x9b000001\"]}}"},
  };
  for (const Case& c : cases) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", c.code);
    const char* strings[] = {hex};
    char* json = nullptr;
    ASSERT_EQ(WEBGetResponseErrorData(&json, c.code, c.count, strings), 0u);
    EXPECT_STREQ(json, c.json);
    // The encoder allocates the text and the caller owns it, so each successful call is paired
    // with this free.
    QMW_DATA_FreeJson(json);
  }
  // The payload is JSON text carried as a string, so its quotes come out escaped and a client has
  // to parse twice.
  RESPONSE_SUCCESS ok = {0, const_cast<char*>("{\"a\":\"b\"}")};
  char* json = nullptr;
  ASSERT_EQ(QMW_DATA_JsonEncode(&g_stResponseSuccessDes, &ok, &json), 0u);
  EXPECT_STREQ(json, "{\"errcode\":0,\"data\":\"{\\\"a\\\":\\\"b\\\"}\"}");
  QMW_DATA_FreeJson(json);
  EXPECT_EQ(WEB_JsonEscape("a\"b\\c\n\x01"), "a\\\"b\\\\c\\n\\u0001");
}

// Paths shorter than five characters are covered too: the empty path counts as a page, "a.c" gives
// "*" and "x.ts" falls back to plain text. "equiplog" shows that a match needs no dot.
TEST(WebUrl, ContentTypeFromTheLastFiveCharacters) {
  struct Case {
    const char* path;
    const char* type;
  } const cases[] = {
      {"", "text/html"},          {"a.c", "*"},
      {"index.html", "text/html"}, {"x.jpg", "image/jpeg"},  // ".JPG" is compared without case
      {"x.JPG", "image/jpeg"},    {"x.jpeg", "text/plain"}, {"x.mov", "text/plain"},
      {"x.ts", "text/plain"},     {"equiplog", "text/txt"}, {"cmd.cgi", "text/plain"},
      {"a/b.mp4", "video/mp4"},   {"x.json", "text/json"},
  };
  for (const Case& c : cases) EXPECT_STREQ(WEBContentTypeOfPath(c.path), c.type) << c.path;
}

int g_checks = 0;
void CountCheck() { ++g_checks; }

TEST(WebTimer, RestartKillAndLimit) {
  ASSERT_EQ(WEB_InitTimer(), 0u);
  WEB_SetDownloadCheckHandler(CountCheck);
  // Read after the init, so the sweep timer is already in this baseline.
  const u32 active = BSP_TimerActiveCount();
  EXPECT_EQ(WEB_CreateTimer(60000, BSP_TIMER_PERIODIC, WEB_TIMER_DOWNLOAD_CHECK), 0u);
  // Creating an id that is already running restarts it instead of adding a second timer, which is
  // why the counts below grow by one and not two.
  EXPECT_EQ(WEB_CreateTimer(60000, BSP_TIMER_PERIODIC, WEB_TIMER_DOWNLOAD_CHECK), 0u);
  WEB_S_TIMER_INFO info;
  WEB_GetTimerInfo(&info);
  EXPECT_EQ(info.ucCount, 2);  // the sweep and one download check
  EXPECT_EQ(BSP_TimerActiveCount(), active + 1);

  g_checks = 0;
  const BSP_S_MSG expiry = {BSP_QUEUE_MTIM, WEB_TIMER_OUT, WEB_TIMER_DOWNLOAD_CHECK, 0, 0};
  WEB_MessageProc(&expiry);
  EXPECT_EQ(g_checks, 1);
  BSP_S_MSG foreign = expiry;
  foreign.ulSrcQueueIdx = 19;  // dropped
  WEB_MessageProc(&foreign);
  EXPECT_EQ(g_checks, 1);
  BSP_S_MSG fromMmc = expiry;
  fromMmc.ulSrcQueueIdx = BSP_QUEUE_MMC;  // id 1 is a timer whatever the source
  WEB_MessageProc(&fromMmc);
  EXPECT_EQ(g_checks, 2);

  EXPECT_EQ(WEB_KillTimer(WEB_TIMER_DOWNLOAD_CHECK), 0u);
  EXPECT_EQ(WEB_KillTimer(WEB_TIMER_DOWNLOAD_CHECK), 0u);  // unknown id
  // An expiry can already be waiting in the queue when its timer is killed, so the handler must
  // not run for an id that is no longer registered.
  WEB_MessageProc(&expiry);                                // queued before the kill
  EXPECT_EQ(g_checks, 2);
  EXPECT_EQ(BSP_TimerActiveCount(), active);

  // These nine ids use up the timers that are left, so one more id is refused with 1.
  for (u16 id = 1; id <= 9; ++id) ASSERT_EQ(WEB_CreateTimer(1000, BSP_TIMER_ONESHOT, id), 0u);
  EXPECT_EQ(WEB_CreateTimer(1000, BSP_TIMER_ONESHOT, 99), 1u);
  for (u16 id = 1; id <= 9; ++id) EXPECT_EQ(WEB_KillTimer(id), 0u);
  WEB_KillTimer(WEB_TIMER_SESSION_TIMEOUT);
  WEB_SetDownloadCheckHandler(nullptr);
}

class WebIdentityTest : public BoardTest {
 protected:
  // Pads the text with zero bytes to whole 16-byte blocks, since openssl runs with -nopad: 36
  // characters become (36 + 15) / 16 * 16 = 48 bytes, stored as 96 hex digits on one line. The
  // text stands inside single quotes in a shell command, so it must not contain one.
  void Encrypt(const std::string& devicePath, const std::string& text, const std::string& keyHex) {
    // The production side's format: zero-padded AES-128-ECB, lower-case hex.
    const std::string cmd = "printf '%s' '" + text + "' | head -c 64 > " + Path(devicePath) + ".plain && truncate -s " +
                            std::to_string((text.size() + 15) / 16 * 16) + " " + Path(devicePath) +
                            ".plain && openssl enc -aes-128-ecb -nopad -K " + keyHex + " -in " + Path(devicePath) +
                            ".plain | xxd -p | tr -d '\\n' > " + Path(devicePath);
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
};

TEST_F(WebIdentityTest, FilesDecryptUnderTheIdentityKeyAndRefuseOthers) {
  std::string keyHex;  // the default identity key in hex
  for (char c : std::string("PlumeGrid KEY_64")) {
    char b[3];
    // The cast keeps a byte at two digits, which with the terminator is exactly what b holds.
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(c));
    keyHex += b;
  }
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  Encrypt("/usr/cfg/uuid", uuid, keyHex);
  Encrypt("/usr/cfg/sn", "SN1234567890123", keyHex);
  char out[WEB_UUID_SIZE] = "untouched";
  ASSERT_EQ(WEB_GetUUIDFromFile(out), 0u);
  // The text filled only part of its last block, so equality also shows that the zero padding ends
  // the string.
  EXPECT_EQ(out, uuid);
  char sn[WEB_SN_SIZE] = {0};
  ASSERT_EQ(WEB_GetSNFromFile(sn), 0u);
  EXPECT_STREQ(sn, "SN1234567890123");
  // Under another key the text does not decrypt; a missing file fails too.
  Encrypt("/usr/cfg/tutkuid", "ABCDEFGHJKLMNPRSTUVWXYZ1", "00112233445566778899aabbccddeeff");
  // The marker text shows that a failed read leaves the caller's buffer as it was.
  char uid[WEB_UUID_SIZE] = "untouched";
  EXPECT_EQ(WEB_GetP2PUUIDFromFile(uid), 1u);
  EXPECT_STREQ(uid, "untouched");
  // The same file was read successfully above, so the failure after its removal shows that the
  // earlier result is not reused.
  std::remove(Path("/usr/cfg/uuid").c_str());
  EXPECT_EQ(WEB_GetUUIDFromFile(out), 1u);
}

u64 g_now = 1000;
u64 FakeClock() { return g_now; }

TEST(WebSessionSweep, IdleSessionsGoOfflineThenClose) {
  // The clock is replaced before any session opens, so that access times and sweeps count from the
  // same g_now.
  QMW_WEB_SessionSetClock(FakeClock);
  ASSERT_EQ(QMW_WEB_SessionModuleInit(8), 0u);
  char anon[32], user[32], busy[32];
  ASSERT_EQ(QMW_WEB_SessionOpen(50, anon), 0u);
  ASSERT_EQ(QMW_WEB_SessionOpen(50, user), 0u);
  ASSERT_EQ(QMW_WEB_SessionOpen(50, busy), 0u);
  for (const char* id : {anon, user, busy}) {
    QMW_WEB_S_SESSION* s = QMW_WEB_SessionFind(id);
    ASSERT_NE(s, nullptr);
    // Comparing pointers is enough here, because the loop walks the addresses of these same three
    // arrays.
    WEB_SetSessionAuthState(s, id == anon ? WEB_AUTH_ANONYMOUS : WEB_AUTH_AUTHORISED);
    QMW_WEB_SessionRelease(s);
  }
  // Gives -1 once a session is closed, otherwise its state. Each successful find is paired with a
  // release. Looking a session up does not count as access: anon is read at 1049 and still closes
  // at 1050.
  auto state = [](const char* id) {
    QMW_WEB_S_SESSION* s = QMW_WEB_SessionFind(id);
    if (s == nullptr) return -1;
    u32 v = 0;
    WEB_GetSessionAuthState(s, &v);
    QMW_WEB_SessionRelease(s);
    return static_cast<int>(v);
  };
  // 1049 is 49 after opening, one short of the timeout of 50, so the sweep changes nothing.
  g_now += 49;
  WEB_SessionTimeoutProc();
  EXPECT_EQ(state(anon), 0);
  // At 1050 the idle time reaches 50, which is enough. Only busy is given a new access time before
  // the sweep.
  g_now += 1;
  QMW_WEB_S_SESSION* b = QMW_WEB_SessionFind(busy);
  QMW_WEB_SessionSetAccessTime(b);
  QMW_WEB_SessionRelease(b);
  WEB_SessionTimeoutProc();
  EXPECT_EQ(state(anon), -1);  // anonymous and idle: closed
  EXPECT_EQ(state(user), 2);   // logged in and idle: offline
  EXPECT_EQ(state(busy), 1);
  // At 1090 busy has been idle for 40 and stays, while user, already offline, has not been
  // accessed since 1000.
  g_now += 40;
  WEB_SessionTimeoutProc();
  EXPECT_EQ(state(user), -1);  // still idle at the next sweep: closed
  EXPECT_EQ(state(busy), 1);
  QMW_WEB_SessionModuleExit();
  QMW_WEB_SessionSetClock(nullptr);
}

TEST(WebSessionClientIndex, WrapsFromTheLastGivenAndSkipsTakenOnes) {
  std::vector<i32> taken;
  // Takes the whole range of 1 to 199, so the next request finds nothing free and gets -1.
  for (int i = 0; i < 199; ++i) taken.push_back(WEB_RegisterClientIndex());
  EXPECT_EQ(WEB_RegisterClientIndex(), -1);
  for (i32 v : taken) EXPECT_TRUE(v >= 1 && v <= 199);
  WEB_UnregisterClientIndex(57);
  WEB_UnregisterClientIndex(0);    // ignored
  WEB_UnregisterClientIndex(200);  // ignored
  // 57 is the only free index, so the search has to pass the end of the range and start again from
  // the bottom to find it.
  EXPECT_EQ(WEB_RegisterClientIndex(), 57);
  for (i32 v : taken) WEB_UnregisterClientIndex(static_cast<u32>(v));
}

}  // namespace
