/*
 * Runs the storage manager on a temporary board and records what it reports through its callbacks.
 * Start sets the card size, registers the callbacks, starts the disk agent and waits for the
 * background scan, so files the scan should find are planted before it. The records are static
 * because the callbacks are lambdas without captures, stored as plain function pointers; SetUp
 * therefore empties them for each test.
 */
#include "storage/stor_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/board.h"
#include "platform/sim_card.h"
#include "storage/diska.h"
#include "storage/stor_internal.h"

std::vector<std::string> StorTest::s_deleted;
std::vector<std::string> StorTest::s_added;
u32 StorTest::s_precreate = 0;

void StorTest::SetUp() {
  BoardTest::SetUp();
  DISKA_SetWaitPercent(1);
  s_deleted.clear();
  s_added.clear();
  s_precreate = 0;
}

void StorTest::TearDown() {
  // The storage manager stops before the base class removes the board directory it works in.
  STOR_MainStop();
  DISKA_SetWaitPercent(100);
  BoardTest::TearDown();
}

void StorTest::Start(u32 capacityMb) {
  // MiB become KiB, 500 giving 512000. The cast comes first so that the product is formed in 64
  // bits.
  ASSERT_EQ(SIM_CardSetCapacity(static_cast<u64>(capacityMb) * 1024), 0);
  ASSERT_EQ(STOR_ModuleInit(), 0u);
  STOR_S_CALLBACK_TBL cb{};
  cb.pfnAddFile = [](const DB_S_FILE_NODE_INFO* n, u32) { s_added.push_back(n->szFileName); };
  cb.pfnDeleteFile = [](const DB_S_FILE_NODE_INFO* n, u32) { s_deleted.push_back(n->szFileName); };
  // A start adds 1 and a stop adds 10, so one number tells them apart: 11 is one of each.
  cb.pfnPrecreateStart = [] { s_precreate += 1; };
  cb.pfnPrecreateStop = [] { s_precreate += 10; };
  cb.pfnGetRelatedVideoDuration = []() -> u32 { return 0; };
  ASSERT_EQ(STOR_RegisterCallback(&cb), 0);
  ASSERT_EQ(DISKAInit(), 0u);
  WaitIdle();
}

// Polls for up to 120 s. A failed ASSERT leaves only this function, so the caller runs on with the
// failure recorded.
void StorTest::WaitIdle() {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (m_bStorThreadIsDoing && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(m_bStorThreadIsDoing.load(), 0u);
}

void StorTest::Plant(const std::string& devicePath, u32 kb, const std::string& head) {
  std::string host = BOARD_Path(devicePath);
  std::string dir = host.substr(0, host.rfind('/'));
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  int fd = open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << host;
  ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  // Sets the final size after the head is written: the rest reads as zeros and takes hardly any
  // disk space, but a head longer than kb KB would be cut.
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kb) * 1024), 0);
  close(fd);
}

std::string StorTest::Mp4Head(u32 seconds) {
  std::string h(68, '\0');
  u32 d = seconds * 600;
  // Highest byte first: 60 s is 36000, or 0x8CA0, so bytes 64 to 67 are 00 00 8C A0.
  for (int i = 0; i < 4; ++i) h[64 + i] = static_cast<char>(d >> (24 - 8 * i));
  return h;
}

// Subdirectories such as tmp and names with a leading dot are left out; a directory that cannot be
// opened gives an empty list.
std::vector<std::string> StorTest::Ls(const std::string& deviceDir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(BOARD_Path(deviceDir).c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_type == DT_REG && e->d_name[0] != '.') out.emplace_back(e->d_name);
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string StorTest::Sh(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}
