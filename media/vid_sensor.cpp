// The image sensor's power line as the scene resource "vi_normal".
#include <cstdio>

#include "media/media_peers.h"
#include "media/media_vid.h"
#include "platform/plat_regs.h"

namespace {

constexpr u32 kSensorPowerData = 0x20150200, kSensorPowerDir = 0x20150400, kSensorPowerBit = 0x80;

}  // namespace

i32 VID_Sensor_Open() {
  std::printf("VID_Sensor_Open...\n");
  // The line is driven only as an output.
  PLAT_RegWrite(kSensorPowerDir, PLAT_RegRead(kSensorPowerDir) | kSensorPowerBit);
  PLAT_RegWrite(kSensorPowerData, PLAT_RegRead(kSensorPowerData) | kSensorPowerBit);
  return 0;
}

i32 VID_Sensor_Close() {
  PLAT_RegWrite(kSensorPowerData, PLAT_RegRead(kSensorPowerData) & ~kSensorPowerBit);
  return 0;
}

i32 VID_RegViNormalResDrv() {
  static const ST_S_RES_DRV stViNormalResDrv{"vi_normal", 1, 0, 0, VID_Sensor_Open, VID_Sensor_Close};
  return MEDIA_Peers().pfRegRes(&stViNormalResDrv);
}

i32 VID_DefectPixelCheck() { return 0; }
