// What the kernel knows of a network interface: its IPv4 address and its
// hardware address. On the simulated board the board's sysfs answers
// ("/sys/class/net/<name>/ipaddr", kept by the simulated ifconfig, and
// "/sys/class/net/<name>/address").
#pragma once

#include <netinet/in.h>

// The interface's IPv4 address into *addr: 0, or -1 when it has none or
// cannot be asked.
int PLAT_NetIfAddr(const char* name, in_addr* addr);
// The interface's six-byte hardware address into mac: 0, -1 when no socket
// can be opened to ask, -2 when the address cannot be read.
int PLAT_NetIfMac(const char* name, unsigned char mac[6]);
