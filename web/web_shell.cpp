// The "web" debug-shell group: the socket servers, the live-preview queues,
// the HTTP server and the web sessions, and a few test actions.
#include "web/web_shell.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "datm/datm_default.h"
#include "datm/datm_param.h"
#include "datm/datm_provider.h"
#include "device/upd_task.h"
#include "device/upd_version.h"
#include "middleware/http/qmw_http.h"
#include "platform/board.h"
#include "runtime/bsp_file.h"
#include "runtime/bsp_msg.h"
#include "runtime/bsp_system.h"
#include "shell/debug_cmd.h"
#include "shell/debug_reply.h"
#include "sysm/sysm_runtime.h"
#include "web/web_baseinfo.h"
#include "web/web_channels.h"
#include "web/web_evtdebug.h"
#include "web/web_http.h"
#include "web/web_news.h"
#include "web/web_preview.h"
#include "web/web_session.h"
#include "web/web_syscmd.h"
#include "web/web_trace.h"

namespace {

// Answers the commands of the "web" debug-shell group. The table near the end ties each command
// name and its help text to a handler, and WEB_RegisterDebugCmd passes that table to the shell. A
// handler gets the arguments after the command name and the shell's socket, on which it replies
// with text. Some handlers print a snapshot of the servers, sessions or downloads, while others
// set trace switches, write parameters through the provider, or trigger an action such as a
// reboot. Wrong arguments are mostly reported as text with a return of 0; Trace returns 1 instead.
constexpr auto& Reply = DEBUG_Reply;
constexpr auto& Fmt = DEBUG_Format;
constexpr auto& ParseU32 = DEBUG_ParseU32;

// Size in bytes of the connection dump buffer used by ShowHttpInfo.
enum : u32 { kDumpSize = 20480 };

// The provider takes parallel arrays of ids, value pointers and lengths, so a single parameter
// goes in as arrays of one. The pointer refers to this function's own copy of value, which lives
// until the call returns.
u32 UpdateU32(u32 id, u32 value) {
  u32 ids[1] = {id};
  void* values[1] = {&value};
  u32 lengths[1] = {sizeof value};
  return DATM_UpdateProvider(1, ids, values, lengths);
}

// Reads one parameter into buf; len has to be the real size of buf, as it is all the provider is
// told about the room there.
u32 Query(u32 id, void* buf, u32 len) {
  u32 ids[1] = {id};
  void* bufs[1] = {buf};
  u32 lengths[1] = {len};
  return DATM_QueryProvider(1, ids, bufs, lengths);
}

u32 SocketServerInfo(u32, char**, u32 sock) {
  Reply(sock, WEB_PrintSocketSvrInfo());
  return 0;
}

// Opens a test server on the board's UDP or TCP test port. The two kinds differ in their callback:
// UDP packets go to WEBRcvUdpDataHandle, TCP events to the shared socket event handler.
u32 NewServer(bool udp) {
  WEB_SOCKET_HANDLE h = 0;
  WEB_S_SOCKET_CFG cfg{0, BOARD_Port(udp ? BOARD_PORT_TEST_UDP : BOARD_PORT_TEST_TCP), 0, 0, 9, 0};
  u32 rc = udp ? WEB_SocketUdpServerCreate(&h, WEBRcvUdpDataHandle, &cfg)
               : WEB_SocketTcpServerCreate(&h, WEBHandleTcpSocketEventCallback, &cfg);
  if (rc != 0) return 0;
  // Set before the server starts, so that no TCP connection can be accepted without the login
  // check.
  if (!udp) WEB_SocketSetAcceptCheck(h, WEB_PeerHasLogin);
  WEB_SocketServerStart(h);
  return 0;
}

u32 NewDataTcp(u32, char**, u32) { return NewServer(false); }
u32 NewUdp(u32, char**, u32) { return NewServer(true); }

u32 FailSendNum(u32, char**, u32 sock) {
  Reply(sock, WEB_PrintTcpSendInfo());
  return 0;
}

u32 GetQueueInfo(u32, char**, u32 sock) {
  Reply(sock, WEB_PrintQueueInfo());
  return 0;
}

// The first argument picks the test: 0 writes the connected-user count and needs a second number,
// 1 reads the user name, 2 reads the count back.
u32 ProviderTest(u32 argc, char** argv, u32 sock) {
  u32 which = 0;
  if (argc < 1 || !ParseU32(argv[0], &which)) {
    Reply(sock, "Invalid param\n");
    return 0;
  }
  if (which == 0) {
    u32 n = 0;
    if (argc < 2 || !ParseU32(argv[1], &n)) {
      Reply(sock, "Invalid param\n");
      return 0;
    }
    // Overwrites only the parameter in which the login bookkeeping keeps its count; no session is
    // opened or closed by it.
    const u32 rc = UpdateU32(DATM_ID_WEB_USERCONNECTNUM, n);
    Reply(sock, rc == 0 ? std::string("Update param ok!\n") : Fmt("update provider failed = %d\n", static_cast<int>(rc)));
  } else if (which == 1) {
    char name[64] = {0};
    const u32 rc = Query(DATM_ID_WEB_USERNAME, name, sizeof name);
    // Terminates the text even if the stored name fills the buffer, so at most 63 characters are
    // printed.
    name[63] = '\0';
    Reply(sock, rc == 0 ? Fmt("Query param:%s\n", name) : Fmt("query provider failed = %d\n", static_cast<int>(rc)));
  } else if (which == 2) {
    u32 n = 0;
    const u32 rc = Query(DATM_ID_WEB_USERCONNECTNUM, &n, sizeof n);
    Reply(sock, rc == 0 ? Fmt("Query param:%d \n", static_cast<int>(n))
                        : Fmt("query provider failed = %d\n", static_cast<int>(rc)));
  } else {
    Reply(sock, "Invalid param\n");
  }
  return 0;
}

// Two forms are accepted, in either letter case: "off" alone, or a level followed by "on". A
// single word other than "off" changes nothing and still returns 0; an unknown level or second
// word returns 1.
u32 Trace(u32 argc, char** argv, u32) {
  if (argc == 1) {
    if (strcasecmp(argv[0], "OFF") == 0) g_ucWebTraceLevel = TRACE_LEVEL_OFF;
    return 0;
  }
  if (argc != 2 || strcasecmp(argv[1], "ON") != 0) return 1;
  if (strcasecmp(argv[0], "ERROR") == 0) g_ucWebTraceLevel = TRACE_LEVEL_ERROR;
  else if (strcasecmp(argv[0], "DEBUG") == 0) g_ucWebTraceLevel = TRACE_LEVEL_DEBUG;
  else if (strcasecmp(argv[0], "ALL") == 0) g_ucWebTraceLevel = TRACE_LEVEL_ALL;
  else return 1;
  return 0;
}

u32 AddMailboxMsg(u32, char**, u32 sock) {
  const char* const kName = "20130706190519_B.mp4";
  const char* const kStart = "1373137514";
  const char* const kEnd = "1373137635";
  // Joined without escaping, which works because these constants hold no quotes, backslashes or
  // control characters. The times lie 121 seconds apart.
  const std::string data = std::string("{\"name\":\"") + kName + "\",\"starttime\":\"" + kStart + "\",\"endtime\":\"" +
                           kEnd + "\"}";
  WEB_BroadMsgToMailBox(WEB_MSG_TO_ALL, WEB_MSG_NUMBER, "MSG_PlaybackFileSwitched", data.c_str(), nullptr);
  Reply(sock, Fmt("add msg data success:\n\r%s\n\r%s\n\r%s\n", kName, kStart, kEnd));
  return 0;
}

u32 User(u32 argc, char** argv, u32 sock) {
  // Without an argument the command lists, just as with LIST.
  if (argc == 0 || std::strcmp(argv[0], "LIST") == 0) {
    u8 count = 0;
    WEB_S_SESSION_VALUES_INFO info[WEB_SEVER_MAX_SESSIONS];
    WEB_GetSessionValuesInfo(&count, info);
    std::string text = Fmt("******************  web user num = %d  ******************\n", count);
    text += "index | name | remoteIP | state | sessionid\n";
    for (u8 i = 0; i < count; ++i)
      text += Fmt("%d:   %s   %s   %d   %s\r\n", info[i].ucClientIndex, info[i].acUserName, info[i].acRemoteIp,
                  static_cast<int>(info[i].ulAuthState), info[i].acSessionId);
    // 512 bytes is the least that WEB_GetLocalSessionInfo asks for, as it is not told the size of
    // the buffer.
    char local[512] = {0};
    WEB_GetLocalSessionInfo(local);
    Reply(sock, text + "\n" + local);
    return 0;
  }
  if (std::strcmp(argv[0], "REMOVE") != 0) {
    Reply(sock, "Invalid param\n");
    return 0;
  }
  // REMOVE without a further argument closes every session, the same as REMOVE ALL.
  if (argc == 1 || std::strcmp(argv[1], "ALL") == 0) {
    WEB_RemoveAllSesseions();
    Reply(sock, "remove all session\n");
    return 0;
  }
  u32 index = 0;
  if (!ParseU32(argv[1], &index)) {
    Reply(sock, Fmt("err id %s, is not valid id\n", argv[1]));
    return 0;
  }
  u8 count = 0;
  WEB_S_SESSION_VALUES_INFO info[WEB_SEVER_MAX_SESSIONS];
  WEB_GetSessionValuesInfo(&count, info);
  // The number typed is the client index shown by LIST, not the position in the list; the snapshot
  // translates it into the session id that the removal needs. A number above 255 cannot match,
  // since the record keeps the index in a byte.
  for (u8 i = 0; i < count; ++i) {
    if (info[i].ucClientIndex != index) continue;
    WEB_RemoveSessionById(info[i].acSessionId);
    Reply(sock, Fmt("remove id %d, sessionid %s\n", static_cast<int>(index), info[i].acSessionId));
    return 0;
  }
  Reply(sock, Fmt("err id %s\n", argv[1]));
  return 0;
}

u32 Reboot(u32 argc, char**, u32 sock) {
  // Used only as text in the replies; the reboot itself goes through one of the two calls below.
  const char* const kCmd = "reboot \n";
  Reply(sock, Fmt("Will execute command:%s\n", kCmd));
  // Any argument, whatever its value, selects the quiet reboot. The announcement above is sent
  // first, while the shell connection still exists.
  if (argc > 0) {
    DATM_QuietReboot(0);
    return 0;
  }
  if (WEB_RebootSystem() != 0) Reply(sock, Fmt("Execute command:%s fail!\n", kCmd));
  else Reply(sock, "System will reboot...\n");
  return 0;
}

u32 Version(u32, char**, u32 sock) {
  // The buffers start zeroed and the results of these reads are not checked, so a version or UUID
  // that cannot be read prints as empty text. The MAC line is left out when its read fails.
  char version[UPD_VERSION_TEXT_MAX + 1] = {0};
  UPD_GetVersion(UPD_VERSION_PATH, version);
  char uuid[WEB_UUID_SIZE] = {0};
  WEB_GetUUIDFromFile(uuid);
  std::string text = Fmt("\n Product  model   : %s\n", "Zolva Tarn2");
  text += Fmt("\n Software version : %s\n", version);
  text += Fmt("\n Compile  date    : %s\n", "2015-10-27");
  char mac[32] = {0};
  if (WEB_GetWlanMacAddr(mac) == 0) text += Fmt("\n Mac  Addr        : %s\n", mac);
  text += Fmt("\n Uuid File        : %s\n", uuid);
  char edog[WEB_EDOG_VERSION_SIZE] = {0};
  i32 status = 0;
  WEB_GetEdogInfo(edog, &status);
  text += Fmt("\n Edog Ver         : %s\n", edog);
  Reply(sock, text);
  return 0;
}

u32 RtspTrace(u32 argc, char** argv, u32 sock) {
  u32 v = 0, a = 0;
  // Both numbers are parsed before either is stored, so a bad second argument leaves the two trace
  // switches as they were.
  if (argc != 2 || !ParseU32(argv[0], &v) || !ParseU32(argv[1], &a)) {
    Reply(sock, "param num err, need 2 param\n");
    return 0;
  }
  g_stWebPreviewInfo.ulVideoTrace = v;
  g_stWebPreviewInfo.ulAudioTrace = a;
  Reply(sock, Fmt("Success! ulVideoTrace:%d  ulAudioTrace:%d\n", static_cast<int>(v), static_cast<int>(a)));
  return 0;
}

u32 SetFlvDownloadSpeed(u32 argc, char** argv, u32 sock) {
  u32 us = 0;
  if (argc != 1 || !ParseU32(argv[0], &us)) {
    Reply(sock, "param num err, need 1 param\n");
    return 0;
  }
  g_ulDownloadTest = us;
  Reply(sock, Fmt("Success! ulDownloadTest:%d\n", static_cast<int>(us)));
  return 0;
}

// The caller's two formats must each take three ints in this order: descriptor, value, length. A
// failed getsockopt leaves its value at 0, so a bad descriptor shows up as zeros instead of
// stopping the report.
std::string SockBufs(const char* first, const char* second, int fd) {
  int snd = 0, low = 0;
  socklen_t l1 = sizeof snd, l2 = sizeof low;
  getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &snd, &l1);
  getsockopt(fd, SOL_SOCKET, SO_SNDLOWAT, &low, &l2);
  return Fmt(first, fd, snd, static_cast<int>(l1)) + Fmt(second, fd, low, static_cast<int>(l2));
}

u32 QuerySocketInfo(u32 argc, char** argv, u32 sock) {
  std::string text;
  u32 fd = 0;
  // The RTSP part appears only if a descriptor was typed. The HTTP part is always tried, for the
  // connection recorded in g_stEventDebug, and a failed lookup adds an error line instead.
  if (argc >= 1 && ParseU32(argv[0], &fd))
    text += SockBufs("Rtsp ulSocketId:%d  SO_SNDBUF:  %d  ulBufLen:%d\n",
                     "     ulSocketId:%d  SO_SNDLOWAT:%d  ulBufLen:%d\n\n", static_cast<int>(fd));
  i32 http = -1;
  const u32 rc = QMW_HTTP_ServerGetSocketId(g_stEventDebug.ulRangeCnntId, &http);
  if (rc != 0) text += Fmt("Error! QMW_HTTP_ServerGetSocketId:%d\n", static_cast<int>(rc));
  else
    text += SockBufs("Http: slSocket:%d  SO_SNDBUF:  %d ulBufLen:%d\n", "      slSocket:%d  SO_SNDLOWAT:%d ulBufLen:%d\n",
                     http);
  Reply(sock, text);
  return 0;
}

u32 DisplayLevel(u32 argc, char** argv, u32 sock) {
  u32 lvl = 0;
  if (argc != 1 || !ParseU32(argv[0], &lvl)) {
    Reply(sock, "param num err, need 1 param\n");
    return 0;
  }
  // Also keeps lvl inside the three-entry table below.
  if (lvl > 2) {
    Reply(sock, "Invalid param, need <= 2\n");
    return 0;
  }
  const u32 rc = UpdateU32(DATM_ID_MEDIA_VIDLEVEL, lvl);
  // Only for the reply: the parameter stores the level, and 0, 1 or 2 is reported as 30, 15 or 7
  // frames per second.
  const int fps[] = {30, 15, 7};
  Reply(sock, rc == 0 ? Fmt("Success! Set %d frame per second\n", fps[lvl])
                      : Fmt("update provider failed = %d\n", static_cast<int>(rc)));
  return 0;
}

u32 MsgWarningTest(u32 argc, char** argv, u32 sock) {
  u32 id = 0;
  // Message ids are 16 bits wide; without the range check 65537 would be cut to 1 and post a
  // different message.
  if (argc != 1 || !ParseU32(argv[0], &id) || id > 0xFFFF) {
    Reply(sock, "Invlid param! need 1 param.\n");
    return 0;
  }
  // The fields after the id are all 0, so the message carries nothing but its id.
  SendMessage(BSP_QUEUE_MMC, BSP_QUEUE_WEB, static_cast<u16>(id), 0, 0, 0);
  Reply(sock, Fmt("Success(%d)!\n", static_cast<int>(id)));
  return 0;
}

u32 GetMac(u32, char**, u32 sock) {
  char mac[32] = {0};
  Reply(sock, WEB_GetWlanMacAddr(mac) == 0 ? Fmt("SIOCGIFHWADDR(%s)\n", mac) : std::string("Fail \n"));
  return 0;
}

u32 ThreadPoolInfo(u32, char**, u32 sock) {
  WEB_S_REQ_REC recs[WEB_REQ_REC_NUM];
  WEB_GetReqRecs(recs);
  std::string text;
  // Prints every slot of the copied records, whether or not a request has filled it.
  for (const WEB_S_REQ_REC& r : recs)
    text += Fmt("\r\n request time(%s) url(%s) , ulCnn(%d), ulState(%d), ulErr(%d)\r\n", r.time, r.url,
                static_cast<int>(r.ulConnection), static_cast<int>(r.ulState), static_cast<int>(r.ulError));
  Reply(sock, text);
  return 0;
}

// SetCoverOsd and SetDropLvl: one value below `limit` into a parameter.
u32 SetParam(u32 argc, char** argv, u32 sock, u32 id, u32 limit, const char* okFmt) {
  u32 v = 0;
  if (argc != 1) {
    Reply(sock, "Invalid param(need 1 param)\n");
    return 0;
  }
  // The limit itself is excluded: 2 admits 0 and 1, and 3 admits 0 to 2.
  if (!ParseU32(argv[0], &v) || v >= limit) {
    Reply(sock, "Invalid param\n");
    return 0;
  }
  const u32 rc = UpdateU32(id, v);
  // okFmt must hold exactly one %d, which receives the value just stored.
  Reply(sock, rc == 0 ? Fmt(okFmt, static_cast<int>(v)) : Fmt("update provider failed = %d\n", static_cast<int>(rc)));
  return 0;
}

u32 SetCoverOsd(u32 argc, char** argv, u32 sock) {
  return SetParam(argc, argv, sock, DATM_ID_MEDIA_OSDCOVER, 2, "Set cover to %d ok!\n");
}
u32 SetDropLvl(u32 argc, char** argv, u32 sock) {
  // Writes the same parameter as DisplayLevel, with the same range 0 to 2, so the later of the two
  // commands wins.
  return SetParam(argc, argv, sock, DATM_ID_MEDIA_VIDLEVEL, 3, "Set %d ok!\n");
}

u32 ShowHttpInfo(u32, char**, u32 sock) {
  std::vector<char> buf;
  try {
    // The buffer lives on the heap to keep 20 KB off the shell's stack; a failed allocation is
    // answered with text and does not end the task.
    buf.assign(kDumpSize, 0);
  } catch (const std::bad_alloc&) {
    Reply(sock, "malloc fail!\n");
    return 0;
  }
  QMW_HTTP_ServerDumpConnections(buf.data(), kDumpSize);
  // Guarantees an end for the text, since the reply reads the buffer as a C string.
  buf[kDumpSize - 1] = '\0';
  Reply(sock, buf.data());
  return 0;
}

u64 NowUs() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  // Widened before the multiplication: in 32 bits the microseconds would overflow after about 4294
  // seconds.
  return static_cast<u64>(tv.tv_sec) * 1000000u + static_cast<u64>(tv.tv_usec);
}

// Time and byte count of the last answered query, the baseline for the next speed figure. A time
// of 0 means that there has been no query yet.
u64 s_lastQueryUs = 0;
u32 s_lastSent = 0;

u32 EventDownloadInfo(u32, char**, u32 sock) {
  const u64 now = NowUs();
  // Queries less than a second apart are refused without moving the baseline, so asking too early
  // does not lengthen the wait.
  if (s_lastQueryUs != 0 && now - s_lastQueryUs < 1000000u) {
    Reply(sock, "Please wait a little to Query the Next!\n");
    return 0;
  }
  WEB_S_EVENT_DEBUG& d = g_stEventDebug;
  // The first query has no baseline, so the span is 0, and the speed is then set to 0 instead of
  // being divided by it.
  const u64 spanUs = s_lastQueryUs == 0 ? 0 : now - s_lastQueryUs;
  // Read once, so that the speed, the printed size and the completion test below agree even if the
  // download moves on meanwhile.
  const u32 sent = d.ulSentSize;
  // Bytes per second. Going from 500000 to 2000000 bytes in 2000000 us gives 1500000 * 1000000 /
  // 2000000 = 750000; the product needs the 64-bit arithmetic.
  const u32 speed = spanUs == 0 ? 0 : static_cast<u32>((static_cast<u64>(sent - s_lastSent) * 1000000u) / spanUs);
  s_lastQueryUs = now;
  s_lastSent = sent;
  // One byte longer than the field and zeroed, so the name ends properly even when the field is
  // full.
  char name[sizeof d.acFileName + 1] = {0};
  std::memcpy(name, d.acFileName, sizeof d.acFileName);
  std::string t = Fmt("\n File Name        : %s\n", name);
  t += Fmt("\n Total Size       : %d\n", static_cast<int>(d.ulTotalSize));
  t += Fmt("\n Already Dwnload  : %d\n", static_cast<int>(sent));
  t += Fmt("\n Time             : %u\n", static_cast<unsigned>(spanUs));
  t += Fmt("\n Speed            : %d\n", static_cast<int>(speed));
  // The label differs from the field: this is the count slPartVideoCount, not a flag.
  t += Fmt("\n ulPartVideoFlag  : %d\n\n", d.slPartVideoCount);
  t += Fmt("\n slAllVideoCount  : %d\n\n", d.slAllVideoCount);
  t += Fmt("\n Total        : %d\n", static_cast<int>(d.ulTotal));
  t += Fmt("\n Current      : %d\n", static_cast<int>(d.ulCurrent));
  t += Fmt("\n New G_Event  : %d\n", static_cast<int>(d.ulNewGEvent));
  t += Fmt("\n Delete       : %d\n", static_cast<int>(d.ulDelete));
  t += Fmt("\n Succ Download: %d\n", static_cast<int>(d.ulSuccDownload));
  t += Fmt("\n Fail Total   : %d", static_cast<int>(d.ulFailTotal));
  t += Fmt("\n      QueryDB : %d, ", static_cast<int>(d.ulQueryDb));
  // Shown under the label FlvGetSize, but the number comes from ulNotCollected.
  t += Fmt("\n      FlvGetSize:     %d, ", static_cast<int>(d.ulNotCollected));
  t += Fmt("FlvReadData:    %d, ", static_cast<int>(d.ulFlvReadData));
  t += Fmt("\n      HttpContenHead: %d, ", static_cast<int>(d.ulHttpContenHead));
  t += Fmt("HttpContenType: %d, ", static_cast<int>(d.ulHttpContenType));
  t += Fmt("HttpContenLen: %d, ", static_cast<int>(d.ulHttpContenLen));
  t += Fmt("HttpMalloc: %d, ", static_cast<int>(d.ulHttpMalloc));
  t += Fmt("HttpSendBody: %d, ", static_cast<int>(d.ulHttpSendBody));
  t += Fmt("\n      MoreSent: %d \n", static_cast<int>(d.ulMoreSent));
  t += Fmt("\n   LastEndTime: %d \n", static_cast<int>(d.ulLastEndTime));
  // A finished download is shown once and then cleared; the text is already built, so this reply
  // still has its figures. The nonzero test keeps the cleared state, 0 of 0 bytes, from counting
  // as finished.
  if (d.ulTotalSize != 0 && sent == d.ulTotalSize) {
    std::memset(d.acFileName, 0, sizeof d.acFileName);
    d.ulTotalSize = 0;
    d.ulSentSize = 0;
  }
  Reply(sock, t);
  return 0;
}

// A new command needs only a handler with this signature and a row here, because registration
// takes the row count from the array itself.
DEBUG_S_CMD s_webCmds[] = {
    {0, 0, "SocketServerInfo", "Print Socket Server Info", 0, "Example: SocketServerInfo\n\r", SocketServerInfo, 3},
    {0, 0, "NewDataTcp", "New Data Tcp", 0, "Example: SocketServerInfo\n\r", NewDataTcp, 3},
    {0, 0, "NewUdp", "New Udp", 0, "Example: SocketServerInfo\n\r", NewUdp, 3},
    {0, 0, "FailSendNum", "Print Fail Send Num", 0, "Example: FailSendNum\n\r", FailSendNum, 3},
    {0, 0, "GetQueueInfo", "Get web queue info", 0, "Example: GetQueueInfo\n\r", GetQueueInfo, 3},
    {0, 0, "ProviderTest", "provider test", 0,
     "Example: FailSendNum\n\rProviderTest 0 123  --set to 123\nProviderTest 1  --query", ProviderTest, 3},
    {0, 0, "Trace", "Trace ", 0,
     "Example:\n\rweb Trace ERROR on  --open ERROR level trace\nweb Trace DEBUG on  --open DEBUG level trace\nweb "
     "Trace ALL on  --open ALL level trace\nweb Trace off  --close trace",
     Trace, 3},
    {0, 0, "AddMailboxMsg", "Add Mailbox Msg test", 0, "Example: AddMailboxMsg\n\r", AddMailboxMsg, 3},
    {0, 0, "user", "get or remove web user info", 0,
     "Example:\n\r web user list\r\n web user remove\r\n web user remove all\r\n web user remove 1\r\n", User, 2},
    {0, 0, "reboot", "reboot", 0, "Example:\n\r web reboot\r\n", Reboot, 2},
    {0, 0, "version", "query version", 0, "Example:\n\r web version\r\n", Version, 2},
    {0, 0, "rtspTrace", "switch rtsp trace", 0,
     "web rtspTrace [videotrace] [audiotrace]\r\nExample:\n\r web rtspTrace 1 1\r\n", RtspTrace, 2},
    {0, 0, "setFlvDownloadSpeed", "set Flv Download Speed", 0,
     "web setFlvDownloadSpeed [usleeptime]\r\nExample:\n\r web setFlvDownloadSpeed 1000\r\n", SetFlvDownloadSpeed, 2},
    {0, 0, "QuerySocketInfo", "get socket info", 0, "web getSocketInfo [socketid]\r\nExample:\n\r web getSocketInfo\r\n",
     QuerySocketInfo, 2},
    {0, 0, "DisplayLevel", "Set Display Level", 0, "web DisplayLevel [level]\r\nExample:\n\r web DisplayLevel 1\r\n",
     DisplayLevel, 2},
    {0, 0, "MsgWarningTest", "Set msg warning", 0, "web MsgWarningTest [ID]\r\nExample:\n\r web MsgWarningTest 4004\r\n",
     MsgWarningTest, 2},
    {0, 0, "GetMac", "Get Mac addr", 0, "web GetMac\r\nExample:\n\r web GetMac\r\n", GetMac, 2},
    {0, 0, "ThreadPoolInfo", "Get HTTP Thread Pool Info", 0, "web GetMac\r\nExample:\n\r web ThreadPoolInfo\r\n",
     ThreadPoolInfo, 2},
    {0, 0, "SetCoverOsd", "Set Cover Osd", 0, "web SetCoverOsd 1\r\nExample:\n\r web SetCoverOsd 0\r\n", SetCoverOsd, 2},
    {0, 0, "SetDropLvl", "Set drop level", 0, "web SetDropLvl 1\r\nExample:\n\r web SetCoverOsd 2\r\n", SetDropLvl, 2},
    {0, 0, "ShowHttpInfo", "ShowHttpInfo", 0, "web ShowHttpInfo\r\nExample:\n\r web ShowHttpInfo", ShowHttpInfo, 2},
    {0, 0, "EventDownloadInfo", "query event download info", 0, "Example:\n\r web EventDownloadInfo\r\n",
     EventDownloadInfo, 2},
};

}  // namespace

void WEBRcvUdpDataHandle(WEB_S_UDP_PACKET* pkt) {
  if (pkt == nullptr) return;
  // The payload need not end in a zero byte, so the scan is bounded by ulLen. Ten bytes with a
  // zero at offset 4 print as BufLen:10 followed by four characters.
  const std::string text(reinterpret_cast<const char*>(pkt->pBuf), strnlen(reinterpret_cast<const char*>(pkt->pBuf), pkt->ulLen));
  std::printf("UDP data --> RIp:%d,  RPort:%d, BufLen:%d, Buf:%s\n", static_cast<int>(pkt->ulRemoteIp),
              static_cast<int>(pkt->ulRemotePort), static_cast<int>(pkt->ulLen), text.c_str());
}

void WEB_RegisterDebugCmd() {
  // The table has static storage, so the shell may go on using it after this returns.
  DEBUG_RegisterGroup("web", "web Help", s_webCmds, BSP_ARRAY_SIZE(s_webCmds));
}
