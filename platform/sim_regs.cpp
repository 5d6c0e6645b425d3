// The simulated register space: memory, GPIO banks, the watchdog, the
// register log, and what a board reset does.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/board_files.h"
#include "platform/plat_process.h"
#include "platform/plat_regs.h"
#include "platform/plat_sim.h"
#include "platform/sim_regs.h"

namespace {

// Emulates a 32-bit register space. Writes are logged, then routed by address to the watchdog
// model, the ADC, a GPIO bank or a plain map, and reads take the same route unlogged. Output
// levels, the ADC result and pulse edges live in one mutex-guarded space, while input levels and
// the supply voltage are fetched from state files when needed, so another process can change them.
// A board reset clears the space and then either calls the installed hook or ends the process.
constexpr u32 kGpioBase = 0x20140000, kGpioStride = 0x10000, kGpioBanks = 12;
constexpr u32 kGpioDir = 0x400;
// Low-speed ADC: start and result registers.
constexpr u32 kAdcStart = 0x200B001C, kAdcResult = 0x200B000C;
// GPIO bank 5: the power-controller request line (bit 3) and the power LED /
// pulse line of model 106 (bit 7), whose levels the pulse recorder keeps.
constexpr int kPulseBank = 5;
constexpr u32 kPulseLines = 0x88;

struct Space {
  std::mutex m;
  std::unordered_map<u32, u32> mem;
  u32 gpioOut[kGpioBanks] = {};
  u32 adcResult = 0;
  std::vector<PLAT_S_PULSE_EDGE> edges;
};

Space& Regs() {
  // Construction of the function-local static is thread-safe, so the first access may come from
  // any thread.
  static Space* s = new Space;  // never destroyed: used by late threads
  return *s;
}

std::atomic<bool> g_feedHeld{false};
std::atomic<PLAT_ResetHook> g_resetHook{nullptr};

// Bank of a GPIO data-register address, or -1.
int GpioDataBank(u32 addr) {
  if (addr < kGpioBase || addr >= kGpioBase + kGpioBanks * kGpioStride) return -1;
  // Only offsets below 0x400 are data registers. The direction register at 0x400 therefore yields
  // -1 and is kept in the plain map, where SIM_RegRead looks it up.
  if ((addr - kGpioBase) % kGpioStride >= kGpioDir) return -1;
  return static_cast<int>((addr - kGpioBase) / kGpioStride);
}

std::string GpioFile(int pin) {
  // An empty state directory stays empty, so no path such as "/41" at the filesystem root is
  // built.
  std::string dir = PLAT_StateFile("gpio");
  return dir.empty() ? dir : dir + "/" + std::to_string(pin);
}

void LogWrite(u32 addr, u32 value) {
  char line[64];
  std::snprintf(line, sizeof line, " 0x%08X 0x%08X", addr, value);
  PLAT_AppendLine(PLAT_LogFile("reg.log"), PLAT_Uptime() + line);
}

// An 8-bit conversion of half the supply against 3.3 V.
u32 AdcConvert() {
  std::string text;
  double volts = 5.0;
  if (PLAT_ReadFile(PLAT_StateFile("voltage"), &text) && !text.empty()) volts = std::atof(text.c_str());
  // 5.0 V gives 5 x 256 / 6.6 = 193.9, so 194. From about 6.6 V upwards the result is held at 255.
  long r = std::lround(volts * 256.0 / 6.6);
  return static_cast<u32>(r < 0 ? 0 : (r > 255 ? 255 : r));
}

u64 NowMs() {
  return static_cast<u64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
}

// Level changes of the recorded lines (called with the space locked).
void RecordEdges(Space& s, u32 before, u32 after) {
  // The XOR leaves only bits that changed, so writing the same level again adds no edge.
  for (u32 bit : {3u, 7u}) {
    u32 m = 1u << bit;
    if ((kPulseLines & m) && ((before ^ after) & m)) s.edges.push_back({bit, (after & m) ? 1u : 0u, NowMs()});
  }
}

}  // namespace

u32 SIM_RegRead(u32 addr) {
  // Unsigned subtraction checks both bounds at once: an address below the base wraps to a huge
  // value and fails the comparison.
  if (addr - SIM_WDG_BASE < SIM_WDG_SIZE) return SIM_WdgRead(addr - SIM_WDG_BASE);
  Space& s = Regs();
  if (addr == kAdcResult) {
    std::lock_guard<std::mutex> l(s.m);
    return s.adcResult;
  }
  int bank = GpioDataBank(addr);
  if (bank >= 0) {
    // Address bits 9..2 select the pins. At 0x20190020 the offset 0x20 shifts to 0x08, so only bit
    // 3 of bank 5 takes part.
    u32 mask = ((addr - kGpioBase) % kGpioStride >> 2) & 0xFF;
    u32 dir, out;
    {
      // The lock covers just the copies of direction and output, not the input file reads below. A
      // bank whose direction was never written counts as all inputs.
      std::lock_guard<std::mutex> l(s.m);
      auto it = s.mem.find(kGpioBase + bank * kGpioStride + kGpioDir);
      dir = it == s.mem.end() ? 0 : it->second;
      out = s.gpioOut[bank];
    }
    u32 in = 0;
    for (int bit = 0; bit < 8; ++bit)
      if ((mask & ~dir & (1u << bit)) && PLAT_GetGpioInput(bank * 8 + bit)) in |= 1u << bit;
    // A set direction bit returns the driven level, a clear one the outside level. Unselected pins
    // read 0.
    return ((out & dir) | (in & ~dir)) & mask;
  }
  std::lock_guard<std::mutex> l(s.m);
  auto it = s.mem.find(addr);
  return it == s.mem.end() ? 0 : it->second;
}

void SIM_RegWrite(u32 addr, u32 value) {
  LogWrite(addr, value);
  if (addr - SIM_WDG_BASE < SIM_WDG_SIZE) {
    SIM_WdgWrite(addr - SIM_WDG_BASE, value);
    return;
  }
  Space& s = Regs();
  // The voltage file is read before the lock is taken, so file access does not hold up other
  // register users.
  u32 adc = (addr == kAdcStart && (value & 1)) ? AdcConvert() : 0;
  std::lock_guard<std::mutex> l(s.m);
  if (addr == kAdcStart && (value & 1)) s.adcResult = adc;
  int bank = GpioDataBank(addr);
  if (bank >= 0) {
    u32 mask = ((addr - kGpioBase) % kGpioStride >> 2) & 0xFF;
    u32 before = s.gpioOut[bank];
    // Unselected bits keep their level: with 0x80 driven, writing 0xFF through mask 0x08 gives
    // 0x88.
    s.gpioOut[bank] = (s.gpioOut[bank] & ~mask) | (value & mask);
    if (bank == kPulseBank) RecordEdges(s, before, s.gpioOut[bank]);
    return;
  }
  s.mem[addr] = value;
}

int PLAT_SetGpioInput(int pin, int value) {
  // Pins are numbered bank x 8 + bit, so 0 to 95 are valid.
  if (pin < 0 || pin >= static_cast<int>(kGpioBanks * 8)) return -1;
  std::string path = GpioFile(pin);
  if (path.empty()) return -1;
  mkdir(PLAT_StateFile("gpio").c_str(), 0755);
  return PLAT_WriteFileAtomic(path, value ? "1\n" : "0\n");
}

int PLAT_GetGpioInput(int pin) {
  std::string text;
  // An input that was never set has no file and reads 0.
  if (pin < 0 || !PLAT_ReadFile(GpioFile(pin), &text)) return 0;
  return !text.empty() && text[0] == '1';
}

bool PLAT_WdgFeedHeld() {
  // The flag holds feeding from inside the process. The file does so from outside, by its
  // existence alone.
  if (g_feedHeld.load()) return true;
  std::string req = PLAT_StateFile("wdg-stop");
  return !req.empty() && access(req.c_str(), F_OK) == 0;
}

void PLAT_WdgHoldFeeding(bool hold) { g_feedHeld = hold; }

void PLAT_SetResetHook(PLAT_ResetHook hook) { g_resetHook = hook; }

void PLAT_RegPowerOn() {
  {
    Space& s = Regs();
    // This lock is released before the watchdog restarts under its own lock. State files are left
    // alone, so inputs and supply voltage survive a reset.
    std::lock_guard<std::mutex> l(s.m);
    s.mem.clear();
    for (u32& o : s.gpioOut) o = 0;
    s.adcResult = 0;
    s.edges.clear();
  }
  SIM_WdgPowerOn();
}

// The watchdog thread calls this with its own mutex released, which matters because
// PLAT_RegPowerOn takes that mutex again.
void PLAT_ResetBoard(const char* reason) {
  PLAT_AppendLine(PLAT_LogFile("reg.log"), PLAT_Uptime() + " reset " + reason);
  PLAT_BoardLog("board reset: %s", reason);
  PLAT_WriteFileAtomic(PLAT_StateFile("restart"), std::string(reason) + "\n");
  PLAT_RegPowerOn();
  // With a hook installed the function returns to its caller, so code after a reset call can still
  // run.
  if (PLAT_ResetHook hook = g_resetHook.load()) {
    hook(reason);
    return;
  }
  // The camera goes down at once: nothing else of the program runs.
  PLAT_RunExitCleanup();
  // _exit skips atexit handlers and static destructors, hence the explicit cleanup before it.
  _exit(1);
}

std::vector<PLAT_S_PULSE_EDGE> PLAT_PulseEdges() {
  Space& s = Regs();
  std::lock_guard<std::mutex> l(s.m);
  return s.edges;
}

void PLAT_PulseClear() {
  Space& s = Regs();
  std::lock_guard<std::mutex> l(s.m);
  s.edges.clear();
}

int PLAT_SetSupplyVoltage(double volts) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f\n", volts);
  return PLAT_WriteFileAtomic(PLAT_StateFile("voltage"), text);
}
