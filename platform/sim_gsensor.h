// Inside the simulated board: the I2C-1 bus and its G-sensor model (see
// plat_sim.h for what the model does).
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

int SIM_I2cOpen(const char* devicePath);
int SIM_I2cIoctl(int fd, unsigned long request, unsigned long arg);
int SIM_I2cWrite(int fd, const u8* data, size_t length);
int SIM_I2cRead(int fd, u8* data, size_t length);
void SIM_I2cClose(int fd);
