// The card's and the SD host's kernel interfaces as firmware code uses them:
// the uevent socket, the drivers' requests (ioctl) and card file writes.
//
// On the camera these are the kernel's own: a NETLINK_KOBJECT_UEVENT socket,
// ioctl(2), open(2)/write(2)/unlink(2). On the simulated board:
//  - the uevent socket is the board's unix datagram socket (sim_card.h);
//    only datagrams from the board's senders are taken, as on the camera
//    only messages from the kernel (port id 0) are;
//  - requests go to the board's models: 224/225 on "/proc/mci/mci_info"
//    (SD host off, then on again: the card's nodes vanish and come back),
//    843/811 on the mount point (bad-cluster set-up and count), 827 on a
//    card file (pre-allocation to the byte size given, checked against the
//    card's free space; returns the size);
//  - card files are written with the card's faults (read-only, I/O errors,
//    slow writes), and files left open on a pulled card take no write: the
//    gate fails with EIO, as the card's driver does once the card is gone.
#pragma once

#include <sys/types.h>

#include <cstdio>

#include <string>

// Opens and binds the uevent socket; -1 with errno on failure.
int PLAT_UeventOpen();
// Reads one event into buf (at most len bytes). Returns its length, 0 for a
// message that was dropped (wrong sender, empty), -1 with errno on error.
ssize_t PLAT_UeventRecv(int fd, char* buf, size_t len);
// Closes the socket (and on the board removes its file).
void PLAT_UeventClose(int fd);

// A driver request on an open descriptor, as ioctl(2).
int PLAT_Ioctl(int fd, unsigned long request, unsigned long arg);

// open(2), write(2) and unlink(2) for files on the card (host paths).
int PLAT_CardOpen(const char* path, int flags, mode_t mode);
ssize_t PLAT_CardWrite(int fd, const void* buf, size_t len);
int PLAT_CardRemove(const char* path);
// openat(2) and unlinkat(2) (flags 0) of a name in an open folder, with the
// card's faults when the folder is on the card.
int PLAT_CardOpenAt(int dirFd, const char* name, int flags, mode_t mode);
int PLAT_CardRemoveAt(int dirFd, const char* name);
// What the card does to a write on fd before a buffered stream writes it:
// 0 to go on, -1 with errno when the write fails (on the camera always 0).
// Every write to a card file passes it: a write operation of several
// writes (a header update) passes it once, before its first write, and
// pushes its bytes out of the stream's buffer before it returns.
int PLAT_CardWriteGate(int fd);
// One write to a card file's stream at its position: the gate, the bytes,
// and the stream's buffer pushed out, so that nothing of it is left to a
// later flush. True when all of it was written.
bool PLAT_CardFwrite(FILE* f, const void* buf, size_t len);

// True when the device path (such as "/mnt/sd") is a mount point now.
bool PLAT_IsMountPoint(const std::string& devicePath);
