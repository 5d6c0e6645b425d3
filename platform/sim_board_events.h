// Inside the simulated board: the board driver model behind netlink protocol
// 31 (see plat_sim.h).
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

int SIM_NlOpen(int protocol);
int SIM_NlBind(int fd, u32 pid);
int SIM_NlSendToKernel(int fd, const void* data, size_t length);
int SIM_NlRecv(int fd, void* data, size_t length);
void SIM_NlClose(int fd);
