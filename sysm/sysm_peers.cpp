// Neighbour calls of system management and the board's uptime.
#include "sysm/sysm_peers.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datm/datm_provider.h"
#include "platform/board.h"
#include "runtime/bsp_time.h"

namespace {

// The program's start, the uptime of a board that has no "/proc/uptime".
const std::chrono::steady_clock::time_point kProgramStart = std::chrono::steady_clock::now();

u32 PowerPresent() { return 1; }
void Nothing() {}
u32 NoGSensor() { return 0; }
// Reports failure and leaves all three axes unwritten, so a caller must check the result before
// using them.
u32 NoAxes(i16*, i16*, i16*) { return 1; }
u32 DiskAssumedMounted(u32) { return 1; }
u32 Done() { return 0; }
u32 NoPrompt(u32) { return 0; }
// Wraps the single id, target and size in one-element arrays, the shape the bus query takes, and
// passes the bus result straight through.
u32 QueryBusU32(u32 id, u32* value) {
  u32 ids[1] = {id};
  void* buffers[1] = {value};
  u32 lengths[1] = {sizeof(u32)};
  return DATM_QueryProvider(1, ids, buffers, lengths);
}

SYSM_S_PEERS StartPeers() {
  SYSM_S_PEERS p;
  p.pfIsUsbOn = PowerPresent;
  p.pfMcuPowerOff = Nothing;
  p.pfGetTemp = BSP_GetTemp;
  p.pfGSensorIsInitOk = NoGSensor;
  p.pfGSensorGetXYZ = NoAxes;
  p.pfDiskCheckMount = DiskAssumedMounted;
  p.pfClearMediaPowerFlag = Nothing;
  p.pfStopAllChannels = Done;
  p.pfStopRecFile = Done;
  p.pfRequestSync = Done;
  p.pfPlayPrompt = NoPrompt;
  p.pfQueryParamU32 = QueryBusU32;
  return p;
}

SYSM_S_PEERS s_peers = StartPeers();

}  // namespace

SYSM_S_PEERS& SYSM_Peers() { return s_peers; }

void SYSM_ResetPeers() { s_peers = StartPeers(); }

u32 SYSM_ReadUptime(u32* seconds) {
  if (!seconds) return 1;
  FILE* f = std::fopen(BOARD_Path("/proc/uptime").c_str(), "r");
  if (f) {
    char line[256] = {0};
    bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (got) {
      // For a line such as "12345.67 54321.00" the cut at the first point leaves "12345", so the
      // fraction is dropped, not rounded.
      char* dot = std::strchr(line, '.');
      if (dot) *dot = '\0';
      *seconds = static_cast<u32>(std::strtoul(line, nullptr, 10));
      return 0;
    }
  }
  // Reached when the file cannot be opened or yields no line. The steady clock does not jump when
  // SYSM_CheckSysTime sets the system time, so this uptime cannot run backwards.
  auto up = std::chrono::steady_clock::now() - kProgramStart;
  *seconds = static_cast<u32>(std::chrono::duration_cast<std::chrono::seconds>(up).count());
  return 0;
}
