// Inside the simulated board: the I2C-0 bus and its image-sensor model (see
// plat_sim.h for what the model does).
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

int SIM_IsensorOpen(const char* devicePath);
int SIM_IsensorIoctl(int fd, unsigned long request, unsigned long arg);
int SIM_IsensorWrite(int fd, const u8* data, size_t length);
int SIM_IsensorRead(int fd, u8* data, size_t length);
void SIM_IsensorClose(int fd);
// Handles of this bus are SIM_ISENSOR_FD_BASE and up.
constexpr int SIM_ISENSOR_FD_BASE = 16;
