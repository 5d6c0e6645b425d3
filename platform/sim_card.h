// The simulated SD card and its SD host, as the board's side sees them:
// what camapp-board and tests drive. Firmware code never calls this; it uses
// the board's tools (mount, umount, mkdosfs, mkfs.ext4, "/usr/bin/fdisk.sh",
// df) and platform/plat_card.h.
//
// The card's state is kept in "<root>/board/state/sd/", one value per file,
// shared with the card tools (board/bin/_card.sh):
//   present      1 while a card is in the slot
//   part         1 when the card has partition 1
//   fs           what partition 1 holds: none, vfat, ext4 or corrupt
//   mounted      0, 1, or 2 for a mount left over from a pulled card
//   capacity_kb  the card's size
//   ro           1: writes fail with EROFS (cleared by "mount -o remount rw")
//   eio          1: writes fail with EIO
//   slow_ms      each write to the card first waits this long
//   badclus      what the bad-cluster count request answers
// The card's files live in "<root>/board/card" while it is not mounted and in
// "<root>/mnt/sd" while it is. Device nodes "/dev/mmcblk0" (card in) and
// "/dev/mmcblk0p1" (card in with partition 1) appear and vanish with it.
//
// Card events reach a running camapp as kernel-format uevents over the unix
// datagram socket "<root>/board/state/uevent.sock", which its listener binds;
// it takes them only from senders bound in the board's state folder under
// this user (see plat_card.h). With no listener the events are lost, as the
// kernel's are.
#pragma once

#include <string>

#include "platform/plat_types.h"

struct SIM_S_CARD {
  u32 present = 0;
  u32 part = 0;
  std::string fs;
  u32 mounted = 0;
  u64 capacityKb = 0;
  u32 ro = 0;
  u32 eio = 0;
  u32 slowMs = 0;
  u32 badClus = 0;
};

// The card's state; -1 when the board has no SD host (no state folder).
int SIM_CardRead(SIM_S_CARD* out);

// Pushes the card in: nodes appear, then the add events of mmcblk0 and (with
// a partition) mmcblk0p1. -1 when it is already in or there is no SD host.
int SIM_CardInsert();
// Pulls the card out: a mounted card's files leave the mount point at once
// (the mount stays behind as a left-over until unmounted), the nodes vanish,
// then the remove events. -1 when no card is in.
int SIM_CardRemove();
// Formats the card as a PC would: "vfat" or "ext4" (one partition with an
// empty file system), "none" (partition without a file system) or "raw" (no
// partition table). A card in the slot is pulled first and pushed in again
// afterwards. -1 for another type or no SD host.
int SIM_CardFormat(const std::string& fs);
// Damages partition 1's file system: it no longer mounts, and while mounted
// every write fails with EIO; the card reports a change event. -1 when the
// card has no partition.
int SIM_CardCorrupt();
// Sends a change event for mmcblk0p1 (the card reports trouble).
int SIM_CardChange();
// Sets the capacity (KB, above 0) or a fault (name ro, eio, slow_ms or
// badclus). -1 for a bad name or value.
int SIM_CardSetCapacity(u64 kb);
int SIM_CardSetFault(const std::string& name, u32 value);

// Sends one kernel-format uevent ("ACTION@DEVPATH" and KEY=VALUE strings) to
// the board's listener socket. 0 sent, -1 not delivered (no listener).
int SIM_SendUevent(const std::string& action, const std::string& devname, const std::string& devtype);

// The listener's socket path, and the prefix of the paths the board's
// senders bind.
std::string SIM_UeventSocketPath();
std::string SIM_UeventSenderPrefix();

// The host path where the card's files are now (mount point or card store).
std::string SIM_CardFilesDir();
// KB used by the card's files (each counted at its full length).
u64 SIM_CardUsedKb();
