// SP805 watchdog model of the simulated board.
//
// The counter is kept as (value at an anchor time, anchor time) and runs down
// at the watchdog clock while the interrupt enable bit is set. A model thread
// sleeps until the next zero: the first zero raises the interrupt and
// reloads, a zero with the interrupt still raised resets the board when the
// reset enable bit is set. Writing the interrupt-clear register clears the
// interrupt and reloads the counter (that is the feed). While locked, only
// the lock register takes writes.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/board_files.h"
#include "platform/plat_sim.h"
#include "platform/sim_regs.h"

namespace {

constexpr u32 kLoad = 0x000, kValue = 0x004, kCtrl = 0x008, kIntClr = 0x00C, kRis = 0x010,
              kMis = 0x014, kLock = 0xC00;
constexpr u32 kUnlockKey = 0x1ACCE551;
constexpr u32 kCtrlInten = 1, kCtrlResen = 2;

class Sp805 {
 public:
  static Sp805& Get() {
    static Sp805* w = new Sp805;  // never destroyed: its thread runs to the end
    return *w;
  }

  u32 Read(u32 off) {
    std::lock_guard<std::mutex> l(m_);
    switch (off) {
      case kLoad: return load_;
      case kValue: return static_cast<u32>(CountAt(Clock::now()));
      case kCtrl: return ctrl_;
      case kRis: return ris_ ? 1 : 0;
      case kMis: return (ris_ && (ctrl_ & kCtrlInten)) ? 1 : 0;
      case kLock: return locked_ ? 1 : 0;
      default: return 0;
    }
  }

  void Write(u32 off, u32 v) {
    std::lock_guard<std::mutex> l(m_);
    if (locked_ && off != kLock) return;
    Clock::time_point now = Clock::now();
    switch (off) {
      case kLoad:
        load_ = v;
        Reload(now);
        break;
      case kCtrl: {
        bool was = Enabled();
        Reanchor(now);
        ctrl_ = v & (kCtrlInten | kCtrlResen);
        if (!was && Enabled()) Reload(now);
        break;
      }
      case kIntClr:
        ris_ = false;
        Reload(now);
        break;
      case kLock:
        locked_ = v != kUnlockKey;
        break;
      default:
        return;
    }
    cv_.notify_all();
  }

  void PowerOn() {
    std::lock_guard<std::mutex> l(m_);
    load_ = 0xFFFFFFFF;
    count_ = load_;
    ctrl_ = 0;
    locked_ = false;
    ris_ = false;
    anchor_ = Clock::now();
    cv_.notify_all();
  }

  void SetClockHz(u64 hz) {
    std::lock_guard<std::mutex> l(m_);
    Reanchor(Clock::now());
    hz_ = hz ? hz : 1;
    cv_.notify_all();
  }

 private:
  using Clock = std::chrono::steady_clock;

  Sp805() { std::thread([this] { Run(); }).detach(); }

  bool Enabled() const { return (ctrl_ & kCtrlInten) != 0; }
  // Nothing can happen until the next write: counting stopped, or the
  // interrupt is up and no reset would follow.
  bool Idle() const { return !Enabled() || (ris_ && !(ctrl_ & kCtrlResen)); }

  u64 CountAt(Clock::time_point t) const {
    if (!Enabled() || t <= anchor_) return count_;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - anchor_).count();
    unsigned __int128 ticks = static_cast<unsigned __int128>(ns) * hz_ / 1000000000u;
    return ticks >= count_ ? 0 : count_ - static_cast<u64>(ticks);
  }
  Clock::time_point ZeroTime() const {
    unsigned __int128 ns = static_cast<unsigned __int128>(count_) * 1000000000u / hz_;
    return anchor_ + std::chrono::nanoseconds(static_cast<long long>(ns));
  }
  void Reanchor(Clock::time_point now) {
    count_ = CountAt(now);
    anchor_ = now;
  }
  void Reload(Clock::time_point now) {
    count_ = load_;
    anchor_ = now;
  }

  void Run() {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      if (Idle()) {
        cv_.wait(l);
        continue;
      }
      Clock::time_point zero = ZeroTime();
      if (Clock::now() < zero) {
        cv_.wait_until(l, zero);
        continue;  // state may have changed: look again
      }
      Reload(zero);
      if (!ris_) {
        ris_ = true;
        l.unlock();
        PLAT_BoardLog("watchdog: interrupt (counter reached zero)");
        l.lock();
      } else if (ctrl_ & kCtrlResen) {
        l.unlock();
        PLAT_BoardLog("watchdog: second expiry without a feed");
        PLAT_ResetBoard("watchdog");
        l.lock();
      }
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  u32 load_ = 0xFFFFFFFF;
  u32 ctrl_ = 0;
  bool locked_ = false;
  bool ris_ = false;
  u64 count_ = 0xFFFFFFFF;
  u64 hz_ = 10000000;
  Clock::time_point anchor_ = Clock::now();
};

}  // namespace

u32 SIM_WdgRead(u32 offset) { return Sp805::Get().Read(offset); }
void SIM_WdgWrite(u32 offset, u32 value) { Sp805::Get().Write(offset, value); }
void SIM_WdgPowerOn() { Sp805::Get().PowerOn(); }
void SIM_WdgSetClockHz(u64 hz) { Sp805::Get().SetClockHz(hz); }
void PLAT_SetWdgClockHz(u64 hz) { SIM_WdgSetClockHz(hz); }
