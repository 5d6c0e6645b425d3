// Rough single-precision peak of one core of this machine: clock x FLOPs per
// cycle from the widest multiply-add unit the CPU announces (two units
// assumed), for the GFLOP/s figures of the speech benchmarks.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

inline double PeakGflops() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  double mhz = 0;
  bool avx512 = false, fma = false, avx = false;
  while (std::getline(in, line)) {
    if (mhz == 0 && line.rfind("cpu MHz", 0) == 0) mhz = std::atof(line.substr(line.find(':') + 1).c_str());
    if (line.rfind("flags", 0) == 0) {
      avx512 = avx512 || line.find(" avx512f") != std::string::npos;
      fma = fma || line.find(" fma") != std::string::npos;
      avx = avx || line.find(" avx") != std::string::npos;
    }
  }
  const double per_cycle = avx512 ? 64 : fma ? 32 : avx ? 16 : 8;
  return mhz * 1e-3 * per_cycle;
}
