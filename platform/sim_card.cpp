// The simulated SD card: its state files, card handling from outside, and
// the uevents the board sends.
#include "platform/sim_card.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/board.h"
#include "platform/board_files.h"

namespace fs = std::filesystem;

namespace {

// The card exists as small text files, and SIM_CardRead gathers them into one snapshot. Operations
// that change the card take CardLock and rewrite single values; inserting and removing also bring
// the device nodes into line. Uevents go out only after the lock is released, when files and nodes
// already show the new state. The card's contents are a real folder that moves between the card
// store and the mount point, and SIM_CardFilesDir tells where it is.
std::string SdDir() { return PLAT_StateFile("sd"); }
std::string DataDir() { return BOARD_StateDir() + "/card"; }
std::string MountDir() { return BOARD_Path("/mnt/sd"); }

// A missing file and an empty one both give an empty string.
std::string Get(const std::string& name) {
  std::string text;
  if (!PLAT_ReadFile(SdDir() + "/" + name, &text)) return std::string();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Anything but plain digits counts as 0: "12" gives 12, while "-1", "1x" or a missing file gives
// 0.
u64 GetNum(const std::string& name) {
  std::string v = Get(name);
  if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::strtoull(v.c_str(), nullptr, 10);
}

int Put(const std::string& name, const std::string& value) {
  return PLAT_WriteFileAtomic(SdDir() + "/" + name, value + "\n");
}

// The card tools take the same lock (flock on board/state/sd/.lock).
class CardLock {
 public:
  // Each instance opens the lock file anew, and flock treats separate opens as rivals even within
  // one process. Taking a second CardLock while one is held would therefore block forever, so
  // functions that lock must not be called from inside another's locked block.
  CardLock() {
    fd_ = open((SdDir() + "/.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~CardLock() {
    // Closing the descriptor releases the lock.
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

void Touch(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

// The partition node needs both flags: a card without a partition shows only the disk node, and an
// absent card shows neither.
void SyncNodes(const SIM_S_CARD& c) {
  std::string disk = BOARD_Path("/dev/mmcblk0");
  std::string part = BOARD_Path("/dev/mmcblk0p1");
  if (c.present) Touch(disk); else unlink(disk.c_str());
  if (c.present && c.part) Touch(part); else unlink(part.c_str());
}

bool Sent(const std::string& action, const std::string& dev, const std::string& type) {
  return SIM_SendUevent(action, dev, type) == 0;
}

const char kDevPath[] = "/devices/platform/sdhost.0/mmc_host/mmc0/mmc0:0001/block/mmcblk0";

}  // namespace

// Takes no lock itself, so it can be called with CardLock held; callers that change state on the
// strength of the snapshot should hold it. On failure *out is left untouched.
int SIM_CardRead(SIM_S_CARD* out) {
  struct stat st;
  if (!out || BOARD_StateDir().empty() || stat(SdDir().c_str(), &st) != 0) return -1;
  out->present = static_cast<u32>(GetNum("present"));
  out->part = static_cast<u32>(GetNum("part"));
  out->fs = Get("fs");
  if (out->fs.empty()) out->fs = "none";
  out->mounted = static_cast<u32>(GetNum("mounted"));
  out->capacityKb = GetNum("capacity_kb");
  out->ro = static_cast<u32>(GetNum("ro"));
  out->eio = static_cast<u32>(GetNum("eio"));
  out->slowMs = static_cast<u32>(GetNum("slow_ms"));
  out->badClus = static_cast<u32>(GetNum("badclus"));
  return 0;
}

int SIM_CardInsert() {
  SIM_S_CARD c;
  {
    CardLock lock;
    // The check and the change share one lock, so of two simultaneous inserts only one succeeds.
    if (!lock.ok() || SIM_CardRead(&c) != 0 || c.present) return -1;
    Put("present", "1");
    c.present = 1;
    std::error_code ec;
    fs::create_directories(DataDir(), ec);
    SyncNodes(c);
  }
  PLAT_BoardLog("sd: card inserted (%s)", c.fs.c_str());
  // Sent with the lock free, so a listener that reacts by running a card tool is not held up. The
  // result stays 0 even when nobody listens.
  Sent("add", "mmcblk0", "disk");
  if (c.part) Sent("add", "mmcblk0p1", "partition");
  return 0;
}

int SIM_CardRemove() {
  SIM_S_CARD c;
  {
    CardLock lock;
    if (!lock.ok() || SIM_CardRead(&c) != 0 || !c.present) return -1;
    // The card's files leave with the card; the mount point keeps the board's
    // own (empty) folder until the left-over mount is undone.
    if (c.mounted == 1) {
      std::error_code ec;
      // The old card store has to go first, because rename cannot replace a folder that still has
      // entries.
      fs::remove_all(DataDir(), ec);
      if (rename(MountDir().c_str(), DataDir().c_str()) != 0) return -1;
      mkdir(MountDir().c_str(), 0755);
      // With 2 instead of 1, SIM_CardFilesDir points to the card store, where the files have just
      // gone.
      Put("mounted", "2");
    }
    Put("present", "0");
    c.present = 0;
    SyncNodes(c);
  }
  PLAT_BoardLog("sd: card removed");
  // The partition goes before its disk, the reverse of the insert order.
  if (c.part) Sent("remove", "mmcblk0p1", "partition");
  Sent("remove", "mmcblk0", "disk");
  return 0;
}

int SIM_CardFormat(const std::string& type) {
  if (type != "vfat" && type != "ext4" && type != "none" && type != "raw") return -1;
  SIM_S_CARD c;
  if (SIM_CardRead(&c) != 0) return -1;
  bool wasIn = c.present != 0;
  // Pulling the card first brings a mounted card's files back to the card store, so the wipe below
  // reaches them. It also has to happen before CardLock is taken, since SIM_CardRemove takes it
  // too.
  if (wasIn && SIM_CardRemove() != 0) return -1;
  {
    CardLock lock;
    std::error_code ec;
    fs::remove_all(DataDir(), ec);
    fs::create_directories(DataDir(), ec);
    // "raw" gives part 0 with fs "none", while "none" gives part 1 with fs "none". The bad-cluster
    // count is cleared, but ro, eio and slow_ms keep their values.
    Put("part", type == "raw" ? "0" : "1");
    Put("fs", type == "raw" ? "none" : type);
    Put("badclus", "0");
  }
  PLAT_BoardLog("sd: card formatted (%s)", type.c_str());
  return wasIn ? SIM_CardInsert() : 0;
}

int SIM_CardCorrupt() {
  SIM_S_CARD c;
  {
    CardLock lock;
    if (!lock.ok() || SIM_CardRead(&c) != 0 || !c.part) return -1;
    Put("fs", "corrupt");
  }
  PLAT_BoardLog("sd: file system damaged");
  // Only a card in the slot reports the change, and a lost event does not alter the result.
  if (c.present) SIM_CardChange();
  return 0;
}

int SIM_CardChange() {
  SIM_S_CARD c;
  if (SIM_CardRead(&c) != 0 || !c.present || !c.part) return -1;
  return Sent("change", "mmcblk0p1", "partition") ? 0 : -1;
}

int SIM_CardSetCapacity(u64 kb) {
  SIM_S_CARD c;
  if (kb == 0 || SIM_CardRead(&c) != 0) return -1;
  CardLock lock;
  return Put("capacity_kb", std::to_string(kb));
}

int SIM_CardSetFault(const std::string& name, u32 value) {
  SIM_S_CARD c;
  if (SIM_CardRead(&c) != 0) return -1;
  // The fixed list of names keeps this call from overwriting other state files such as "present".
  if (name != "ro" && name != "eio" && name != "slow_ms" && name != "badclus") return -1;
  if ((name == "ro" || name == "eio") && value > 1) return -1;
  CardLock lock;
  return Put(name, std::to_string(value));
}

std::string SIM_UeventSocketPath() { return PLAT_StateFile("uevent.sock"); }
std::string SIM_UeventSenderPrefix() { return PLAT_StateFile("uevent-src."); }

// Builds the text "add@<devpath>", a zero byte, then KEY=VALUE strings each ended by a zero byte,
// and sends it as one datagram.
int SIM_SendUevent(const std::string& action, const std::string& devname, const std::string& devtype) {
  static std::atomic<unsigned> seq{0};
  std::string devpath = std::string(kDevPath) + (devname == "mmcblk0" ? "" : "/" + devname);
  std::string msg = action + "@" + devpath;
  msg.push_back('\0');
  for (const std::string& kv :
       {"ACTION=" + action, "DEVPATH=" + devpath, std::string("SUBSYSTEM=block"), std::string("MAJOR=179"),
        "MINOR=" + std::string(devname == "mmcblk0" ? "0" : "1"), "DEVNAME=" + devname, "DEVTYPE=" + devtype,
        "SEQNUM=" + std::to_string(++seq)}) {
    msg += kv;
    msg.push_back('\0');
  }
  sockaddr_un to{}, from{};
  std::string target = SIM_UeventSocketPath();
  // The counter is shared with SEQNUM and advances twice per call: the first call in a process
  // sends SEQNUM=1 from a socket ending in ".2", the next sends SEQNUM=3. Sequence numbers rise
  // but are not consecutive.
  std::string self = SIM_UeventSenderPrefix() + std::to_string(getpid()) + "." + std::to_string(++seq);
  // A path as long as sun_path is refused too, because the copies below include the ending zero.
  if (target.size() >= sizeof to.sun_path || self.size() >= sizeof from.sun_path) return -1;
  to.sun_family = from.sun_family = AF_UNIX;
  std::memcpy(to.sun_path, target.c_str(), target.size() + 1);
  std::memcpy(from.sun_path, self.c_str(), self.size() + 1);
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // bind fails on an existing path, so a socket file left by an earlier process with the same pid
  // is removed first.
  unlink(self.c_str());
  int rc = -1;
  // Binding gives the datagram a sender path under the prefix from SIM_UeventSenderPrefix, which
  // the listener can check.
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0)
    rc = sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                 static_cast<ssize_t>(msg.size())
             ? 0
             : -1;
  close(fd);
  // Closing a bound unix socket leaves its file behind.
  unlink(self.c_str());
  PLAT_BoardLog("uevent %s %s%s", action.c_str(), devname.c_str(), rc == 0 ? "" : " (no listener)");
  return rc;
}

std::string SIM_CardFilesDir() {
  SIM_S_CARD c;
  if (SIM_CardRead(&c) != 0) return std::string();
  return c.mounted == 1 ? MountDir() : DataDir();
}

u64 SIM_CardUsedKb() {
  u64 bytes = 0;
  std::error_code ec;
  std::string dir = SIM_CardFilesDir();
  if (dir.empty()) return 0;
  // A walk error ends the loop, and the bytes counted so far are still returned.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code e2;
    if (it->is_regular_file(e2)) bytes += it->file_size(e2);
  }
  // Rounded up once for the sum, not per file: files of 1 and 1500 bytes give 1501 bytes, hence 2
  // KB.
  return (bytes + 1023) / 1024;
}
