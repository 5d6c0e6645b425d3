// Fatal-signal report, board registers and the factory USB-network branch.
#include "runtime/bsp_startup.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/board.h"
#include "platform/plat_process.h"
#include "platform/plat_regs.h"
#include "runtime/bsp_cardcode.h"
#include "runtime/bsp_system.h"
#include "runtime/bsp_time.h"
#include "shell/trace.h"

namespace {
// Three independent start-up jobs live here, sharing only the trace level below. BSP_InitBoardRegs
// walks a constant table of register steps from top to bottom. BSP_InstallFatalSignals routes
// SIGSEGV and SIGFPE to DebugBacktrace, which prints one line, cleans up and ends the process.
// BSP_UsbNetBranch looks for marker files on the card, picks a UsbBranch and hands it to
// RunUsbBranch, which checks the script's digest, runs it and polls until the network interface
// shows up.
u8 s_ucStartTraceLvl = TRACE_LEVEL_ERROR;

// One step of the board-register set-up.
enum BSP_E_REG_OP : u32 { BSP_REG_CLEAR = 0, BSP_REG_SET = 1, BSP_REG_WRITE = 2 };
// The meaning of value depends on op: a bit mask for CLEAR and SET, the whole register content for
// WRITE.
struct BSP_S_REG_STEP {
  u32 addr;   // physical register address
  u32 op;     // BSP_E_REG_OP
  u32 value;  // bits to clear or set, or the value written
};

bool Exists(const char* devicePath) { return access(BOARD_Path(devicePath).c_str(), F_OK) == 0; }

// Row order matters. The UART is disabled before its divisors and line settings are written and
// enabled only afterwards, and each input has its pending edge cleared before its interrupt is
// enabled, so a stale edge does not fire at once.
constexpr BSP_S_REG_STEP kBoardRegs[] = {
    {0x200F0008, BSP_REG_CLEAR, 0x3},   // pin to GPIO function
    {0x20140400, BSP_REG_SET, 0x80},    // GPIO0 pin 7 output
    {0x200F0114, BSP_REG_SET, 0x1},
    {0x20190400, BSP_REG_SET, 0x04},    // GPIO5 pin 2 output
    {0x200F0118, BSP_REG_SET, 0x1},
    {0x20190400, BSP_REG_SET, 0x08},    // GPIO5 pin 3 output: power-controller request line
    {0x200F008C, BSP_REG_CLEAR, 0x3},
    {0x201D0400, BSP_REG_CLEAR, 0x80},  // GPIO9 pin 7 input
    {0x200F015C, BSP_REG_CLEAR, 0x1},   // UART pins
    {0x200A0030, BSP_REG_WRITE, 0},     // UART disabled
    {0x200A0024, BSP_REG_WRITE, 322},   // integer baud divisor
    {0x200A0028, BSP_REG_WRITE, 23},    // fractional baud divisor
    {0x200A002C, BSP_REG_WRITE, 0x70},  // 8 data bits, FIFOs on
    {0x200A0034, BSP_REG_WRITE, 0x10},  // FIFO level select
    {0x200A0030, BSP_REG_WRITE, 0x201}, // enabled, receive only
    {0x200A0048, BSP_REG_WRITE, 1},     // receive DMA on
    {0x200F0158, BSP_REG_CLEAR, 0x1},
    {0x200F0154, BSP_REG_CLEAR, 0x1},
    {0x200F0004, BSP_REG_CLEAR, 0x3},
    // GPIO0 pin 6: input, edge-sensitive, single edge, rising, clear
    // pending, interrupt enabled.
    {0x20140400, BSP_REG_CLEAR, 0x40},
    {0x20140404, BSP_REG_CLEAR, 0x40},
    {0x20140408, BSP_REG_CLEAR, 0x40},
    {0x2014040C, BSP_REG_SET, 0x40},
    {0x2014041C, BSP_REG_SET, 0x40},
    {0x20140410, BSP_REG_SET, 0x40},
    {0x200F0110, BSP_REG_SET, 0x1},
    // GPIO5 pin 1 (external-power detect): input, edge, single, falling,
    // clear pending, interrupt enabled.
    {0x20190400, BSP_REG_CLEAR, 0x02},
    {0x20190404, BSP_REG_CLEAR, 0x02},
    {0x20190408, BSP_REG_CLEAR, 0x02},
    {0x2019040C, BSP_REG_CLEAR, 0x02},
    {0x2019041C, BSP_REG_SET, 0x02},
    {0x20190410, BSP_REG_SET, 0x02},
    {0x200F0070, BSP_REG_CLEAR, 0x1},
    // GPIO9 pin 0: input, edge, single, rising, clear pending, enabled.
    {0x201D0400, BSP_REG_CLEAR, 0x01},
    {0x201D0404, BSP_REG_CLEAR, 0x01},
    {0x201D0408, BSP_REG_CLEAR, 0x01},
    {0x201D040C, BSP_REG_SET, 0x01},
    {0x201D041C, BSP_REG_SET, 0x01},
    {0x201D0410, BSP_REG_SET, 0x01},
    {0x20050008, BSP_REG_SET, 0x81},    // system controller
};

// netdev is a sysfs path that exists only while the interface does, so its appearance is the sign
// that the script worked.
struct UsbBranch {
  const char* script;
  const char* netdev;
  const char* okText;
  const char* ifconfig;
};
const UsbBranch kPcBranch = {"/mnt/sd/usb_net/UsbNet4PC.sh", "/sys/class/net/eth0", "usb rndis for device init ok",
                             "ifconfig eth0 192.168.42.123"};
const UsbBranch kPadBranch = {"/mnt/sd/usb_net/UsbNet4PAD.sh", "/sys/class/net/usb0", "usb rndis for host init ok",
                              "ifconfig usb0 192.168.42.123"};

// Returns true only once the interface exists. Both callbacks may be null, which turns off the
// power check.
bool RunUsbBranch(const UsbBranch& b, u32 (*isUsbOn)(), void (*powerOff)(), u32 waitMs) {
  std::string digest;
  if (!BSP_CardCodeAllowed(b.script, &digest)) {
    TRACE_ERROR(s_ucStartTraceLvl, "card script %s refused (sha256 %s not allowed)\r\n", b.script,
                digest.empty() ? "unreadable" : digest.c_str());
    return false;
  }
  // The call blocks until the script ends and its status is ignored; the interface check below
  // decides success. The waitMs budget therefore starts after the script.
  Nelo_system(b.script);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  // Existence is tested before the deadline, so an interface that is already up succeeds even with
  // waitMs 0.
  while (!Exists(b.netdev)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      TRACE_ERROR(s_ucStartTraceLvl, "%s did not appear within %u ms\r\n", b.netdev, waitMs);
      return false;
    }
    // A result of 0 from isUsbOn means no external power. If powerOff returns, polling goes on and
    // it is called again on the next poll without power.
    if (isUsbOn && isUsbOn() == 0 && powerOff) powerOff();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::printf("%s\n", b.okText);
  Nelo_system(b.ifconfig);
  return true;
}
}  // namespace

void DebugBacktrace(int sigNum, siginfo_t* info, void* context) {
  (void)info;
  // Fourteen zeros keep the stamp printable when the time call fails without writing.
  char now[15] = "00000000000000";
  BSP_GetLocalTimeInStr(now);
  char line[160];
  int n = std::snprintf(line, sizeof line, "\n[ %s ] DebugBacktrace: received sigNum:%u ptr:%08" PRIXPTR
                        " threadID:%u\n\n",
                        now, static_cast<unsigned>(sigNum), reinterpret_cast<uintptr_t>(context),
                        static_cast<unsigned>(syscall(SYS_gettid)));
  if (n > 0) {
    // snprintf returns the untruncated length, so the count is capped at 159 to stay inside line.
    ssize_t w = write(STDOUT_FILENO, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
    (void)w;
  }
  sleep(2);
  PLAT_RunExitCleanup();
  // _exit skips atexit handlers and stdio flushing, which is why the clean-up is called explicitly
  // before it.
  _exit(1);
}

void BSP_InstallFatalSignals() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = DebugBacktrace;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, nullptr);
  sigaction(SIGFPE, &sa, nullptr);
}

void BSP_InitBoardRegs() {
  for (const BSP_S_REG_STEP& s : kBoardRegs) {
    switch (s.op) {
      case BSP_REG_CLEAR:
        // Only the bits in value change, because neighbouring pins share a register: 0x20140400
        // gets bit 0x80 set for pin 7 and later bit 0x40 cleared for pin 6.
        PLAT_RegWrite(s.addr, PLAT_RegRead(s.addr) & ~s.value);
        break;
      case BSP_REG_SET:
        PLAT_RegWrite(s.addr, PLAT_RegRead(s.addr) | s.value);
        break;
      default:
        PLAT_RegWrite(s.addr, s.value);
        break;
    }
  }
}

int BSP_UsbNetBranch(u32 (*isUsbOn)(), void (*powerOff)(), u32 waitMs) {
  // The PC markers are tested first, so they win when the tablet marker is on the card too.
  if (Exists("/mnt/sd/fac_pc_usb.txt") || Exists("/mnt/sd/libneloRtspServer.so"))
    return RunUsbBranch(kPcBranch, isUsbOn, powerOff, waitMs) ? 1 : -1;
  if (Exists("/mnt/sd/fac_pad_usb.txt")) return RunUsbBranch(kPadBranch, isUsbOn, powerOff, waitMs) ? 2 : -1;
  std::printf("normal mode\n");
  return 0;
}

void BSP_SleepForever() {
  // sleep returns early when a signal handler has run, so the loop puts the thread back to sleep.
  for (;;) sleep(10000);
}
