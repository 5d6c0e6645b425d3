// The "hash" debug-shell group: inspect and edit the file index, build a
// file name, delete a file by name. Every command has level 2.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shell/debug_cmd.h"
#include "shell/debug_reply.h"
#include "storage/db_hash.h"
#include "storage/stor.h"
#include "storage/stor_filename.h"

namespace {

constexpr auto& Reply = DEBUG_Reply;
constexpr auto& Format = DEBUG_Format;

// Text that does not parse counts as 0, so the caller cannot tell it from a typed 0. QueryOne and
// CreateName call DEBUG_ParseU32 themselves because they must refuse a bad type.
u32 Num(const char* s) {
  u32 v = 0;
  return DEBUG_ParseU32(s, &v) ? v : 0;
}

// dst must hold DB_NAME_LEN bytes. A longer source is cut to 63 characters plus the terminator, so
// callers check the length themselves before they use the copy.
void Copy(char* dst, const char* src) { std::snprintf(dst, DB_NAME_LEN, "%s", src); }

// The shell hands its arguments over in upper case. Card file names have
// upper-case letters except their extension, which is lower-cased back.
char* CardName(char* arg) {
  // Works in place from the last dot onwards: "A.B.MP4" becomes "A.B.mp4", and a name without a
  // dot stays as it is. Replies printed afterwards therefore show the converted name.
  if (char* dot = std::strrchr(arg, '.'))
    for (char* p = dot; *p; ++p)
      if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  return arg;
}

// Returns 1 so that a handler can pass it straight on. In this group 1 means the command was
// called wrongly; an operation that was tried and failed is reported in the reply text and still
// returns 0.
u32 NeedParams(u32 socket, u32 count) {
  Reply(socket, Format("need %u param\n", count));
  return 1;
}

// argv holds only the parameters, so argv[0] is the node type and not the command name.
u32 InsertNode(u32 argc, char** argv, u32 socket) {
  if (argc != 6) return NeedParams(socket, 6);
  CardName(argv[1]);
  CardName(argv[2]);
  DB_S_FILE_NODE_INFO rec;
  // Clears the fields the command has no parameter for, here ulRelatedNum, so a new node starts
  // with no others naming it.
  std::memset(&rec, 0, sizeof rec);
  rec.enNodeType = Num(argv[0]);
  Copy(rec.szFileName, argv[1]);
  Copy(rec.szRelatedName, argv[2]);
  rec.ulStartTime = Num(argv[3]);
  rec.ulEndTime = Num(argv[4]);
  rec.ulFileLen = Num(argv[5]);
  // The lengths are tested on the arguments because Copy has already cut the record's names. A
  // name of 64 characters would otherwise go into the index as a different, 63-character one. The
  // test comes first, so the index is not touched when it fails.
  bool ok = std::strlen(argv[1]) < DB_NAME_LEN && std::strlen(argv[2]) < DB_NAME_LEN && DB_InsertHashNode(&rec) == 0;
  Reply(socket, ok ? "insert hashnode success!\n" : "insert hashnode fail!\n");
  return 0;
}

u32 UpdateNode(u32 argc, char** argv, u32 socket) {
  if (argc != 5) return NeedParams(socket, 5);
  CardName(argv[0]);
  CardName(argv[2]);
  DB_S_NODE_UPDATE u;
  std::memset(&u, 0, sizeof u);
  // The mask is a sum of DB_UPDATE_ bits and picks the fields to change. For example, 9 selects
  // the related name (1) and the end time (8); the other parameters must still be given to reach
  // the count of five.
  u.ulMask = Num(argv[1]);
  Copy(u.szRelatedName, argv[2]);
  u.ulRelatedNum = Num(argv[3]);
  u.ulEndTime = Num(argv[4]);
  // Only the related name needs a length check, since it is copied into a fixed field; argv[0] is
  // passed on whole as the key.
  bool ok = std::strlen(argv[2]) < DB_NAME_LEN && DB_UpdateHashNodeByName(argv[0], &u) == 0;
  Reply(socket, Format(ok ? "update name:%s hashnode success!\n" : "update name:%s hashnode fail!\n", argv[0]));
  return 0;
}

u32 DeleteNode(u32 argc, char** argv, u32 socket) {
  if (argc != 1) return NeedParams(socket, 1);
  CardName(argv[0]);
  // Goes straight to the index, whereas the deletefile command goes through STOR_DeleteFile.
  bool ok = DB_DeleteHashNode(argv[0]) == 0;
  Reply(socket, Format(ok ? "delete name:%s hashnode success!\n" : "delete name:%s hashnode fail!\n", argv[0]));
  return 0;
}

// The three single-node queries: one type argument, one node line.
u32 QueryOne(u32 argc, char** argv, u32 socket, i32 (*query)(u32, DB_S_FILE_NODE_INFO*), const char* what) {
  if (argc != 1) {
    Reply(socket, "query para error!\n");
    return 1;
  }
  u32 type = 0;
  // Types up to 34 pass; 35 (DB_E_NODE_BUTT) and above, or text that is no number, get the range
  // message and the query is not called.
  if (!DEBUG_ParseU32(argv[0], &type) || type >= DB_E_NODE_BUTT) {
    Reply(socket, Format("query para must small than %d !\n", DB_E_NODE_BUTT));
    return 1;
  }
  DB_S_FILE_NODE_INFO rec;
  // rec is not initialised, so it may be read only after the query has returned 0.
  if (query(type, &rec) != 0) {
    Reply(socket, Format("query %s node fail!\n", what));
    return 0;
  }
  Reply(socket, Format("query %s node success!\n", what) +
                    Format("%-26s %-26s %01d %d %d %d %01d\n", rec.szFileName, rec.szRelatedName, rec.ulRelatedNum,
                           rec.ulStartTime, rec.ulEndTime, rec.ulFileLen, rec.enNodeType));
  return 0;
}

u32 QueryMin(u32 argc, char** argv, u32 socket) {
  return QueryOne(argc, argv, socket, DB_QueryHashNodeByMinTime, "min normal");
}
u32 QueryMax(u32 argc, char** argv, u32 socket) {
  return QueryOne(argc, argv, socket, DB_QueryNodeByMaxTime, "max normal");
}
u32 QuerySecondMax(u32 argc, char** argv, u32 socket) {
  return QueryOne(argc, argv, socket, DB_QueryNodeBySecondMaxTime, "second max normal");
}

u32 QueryTable(u32, char**, u32 socket) {
  // DB_QueryHashTableInfo expects DB_DUMP_SIZE bytes. At 1 MiB the buffer belongs on the heap
  // rather than on the shell thread's stack, and the vector frees it on return. It starts zeroed,
  // so it reads as an empty string until the dump writes to it.
  std::vector<char> text(DB_DUMP_SIZE);
  DB_QueryHashTableInfo(text.data());
  Reply(socket, text.data());
  return 0;
}

u32 QueryList(u32 argc, char** argv, u32 socket) {
  if (argc != 1) return NeedParams(socket, 1);
  std::vector<char> text(DB_DUMP_SIZE);
  DB_QueryFileListInfo(Num(argv[0]), text.data());
  Reply(socket, text.data());
  return 0;
}

u32 CreateName(u32 argc, char** argv, u32 socket) {
  if (argc != 4) return NeedParams(socket, 4);
  FN_S_FILE_INFO info;
  std::memset(&info, 0, sizeof info);
  u32 type = 0;
  bool ok = DEBUG_ParseU32(argv[0], &type);
  info.enFileType = type;
  // Each of the three text fields must fit with its terminator. Once ok is false the remaining
  // lengths are skipped, and neither the copies below nor FN_CreateFileName run.
  for (u32 i = 1; i < 4; ++i) ok = ok && std::strlen(argv[i]) < FN_FIELD_LEN;
  char name[FN_NAME_LEN] = {0};
  if (ok) {
    std::snprintf(info.szTime, sizeof info.szTime, "%s", argv[1]);
    std::snprintf(info.szOffset, sizeof info.szOffset, "%s", argv[2]);
    std::snprintf(info.szLength, sizeof info.szLength, "%s", argv[3]);
    ok = FN_CreateFileName(&info, name) == 0;
  }
  Reply(socket, ok ? Format("create file name success! out file name = %s\n", name) : "create file name fail!\n");
  return 0;
}

u32 DeleteFile(u32 argc, char** argv, u32 socket) {
  if (argc != 1) return NeedParams(socket, 1);
  CardName(argv[0]);
  bool ok = STOR_DeleteFile(argv[0]) == 0;
  Reply(socket, Format(ok ? "delete file(%s) success!\n" : "delete file(%s) fail!\n", argv[0]));
  return 0;
}

// Each entry ties a command word to its handler, with help text and level. To add a command, write
// a handler with the (argc, argv, socket) signature and add a row; the count is worked out at
// registration.
DEBUG_S_CMD s_hashCmds[] = {
    {0, 0, "insertnode", "insert node to hash table", 0,
     "Example:\n\r hash insertnode[type][filename][relatedname][starttime][endtime][filelen] \r", InsertNode, 2},
    {0, 0, "insertnodebyname", "insert node to hash table by name", 0,
     "Example:\n\r hash insertnodebyname[filename]\r", InsertNode, 2},
    {0, 0, "updatenodebyname", "update hash node by name", 0,
     "Example:\n\r hash updatenodebyname[filename][bitmap][relatedname][relatednum][endtime]\r", UpdateNode, 2},
    {0, 0, "deletenode", "delete node from hash table", 0, "Example:\n\r hash deletenode[filename]\r", DeleteNode, 2},
    {0, 0, "queryminnormalnode", "query min normal node", 0, "Example:\n\r hash queryminnormalnode\r", QueryMin, 2},
    {0, 0, "querymaxnormalnode", "query max normal node", 0, "Example:\n\r hash querymaxnormalnode\r", QueryMax, 2},
    {0, 0, "querySecondMaxnode", "query Second max node", 0, "Example:\n\r hash querySecondMaxnode\r",
     QuerySecondMax, 2},
    {0, 0, "queryhashtable", "query hash table", 0, "Example:\n\r hash queryhashtable\r", QueryTable, 2},
    {0, 0, "queryfilelist", "query file list", 0, "Example:\n\r hash querylist[type]\r", QueryList, 2},
    {0, 0, "createfilename", "create file name", 0,
     "Example:\n\r hash createfilename[filetype][filestarttime][offsettime][duration]\r", CreateName, 2},
    {0, 0, "deletefile", "delete file", 0, "Example:\n\r hash deletefile[filename]\r", DeleteFile, 2},
};

}  // namespace

void DB_HashRegisterDebugCmd() {
  // Passes the array with its element count, so the table needs no end marker. The array has
  // static storage and stays valid after this call returns.
  DEBUG_RegisterGroup("hash", "hash help", s_hashCmds, sizeof s_hashCmds / sizeof s_hashCmds[0]);
}
