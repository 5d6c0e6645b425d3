// The board layer: the one place that knows whether camapp runs on the camera
// or on the simulated board of the PC build.
//
// Every on-device absolute path ("/usr/cfg/...", "/mnt/sd/...", "/dev/...")
// goes through BOARD_Path(), and every listening port through BOARD_Port().
// On the camera the root is "/" and the offset 0, so both are identities. On
// the simulated board the root is a board directory (prepared from
// platform/board-template/) and ports move by an offset so that tests and a
// second instance can run side by side.
#pragma once

#include <cstdint>
#include <string>

// Listening ports of the device (before the offset). One table for all.
enum BOARD_E_PORT : uint16_t {
  BOARD_PORT_HTTP = 80,        // HTTP server, and its UDP wake-up socket
  BOARD_PORT_TELNET = 1123,    // debug shell
  BOARD_PORT_MSG = 6100,       // app message channel
  BOARD_PORT_VIDEO = 6200,     // live preview video
  BOARD_PORT_AUDIO = 6201,     // live preview audio
  BOARD_PORT_DISCOVERY = 3702, // UDP factory discovery
  BOARD_PORT_TEST_TCP = 6010,  // test TCP server of the "web" shell group
  BOARD_PORT_TEST_UDP = 6020,  // test UDP server of the "web" shell group
};

// Reads "--root DIR" and "--port-offset N" from the command line (removing
// them from argv) or CAMAPP_ROOT / CAMAPP_PORT_OFFSET from the environment.
// Returns 0, or -1 with a message on stderr when the simulated build has no
// board root (it then must not start: nothing may reach the PC itself).
// On the simulated board it also writes "<root>/board/state/camapp.pid",
// removed again when the process ends (see plat_process.h).
int BOARD_Init(int* argc, char** argv);

// The absolute form of a board directory given on a command line (relative
// to the working directory, links resolved), as camapp takes it: paths the
// board builds from it (its event senders' sockets above all) are then the
// ones camapp checks. "" when it does not exist.
std::string BOARD_RealRoot(const char* root);

// Sets the root and offset directly (tests). An empty root means "/".
void BOARD_SetRoot(const std::string& root);
void BOARD_SetPortOffset(int offset);

const std::string& BOARD_Root();
int BOARD_PortOffset();
bool BOARD_IsSimulated();
// The address a service listens on when no setting names one: every
// interface on the camera, only loopback on the simulated board (its
// network is the PC's).
const char* BOARD_DefaultListenAddress();

// Maps an on-device absolute path under the root; relative paths and paths
// already under the root are returned unchanged.
std::string BOARD_Path(const std::string& devicePath);

// The port to listen on for a device port.
uint16_t BOARD_Port(uint16_t devicePort);

// The board's own folder for its simulated state, tools and logs
// ("<root>/board"); empty on the device.
std::string BOARD_StateDir();
