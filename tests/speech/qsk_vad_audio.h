// Audio and label helpers of the VAD tests: espeak-ng speech resampled by
// sox, deterministic noise, WAV files and the frame labels of a label file.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "qsk_test_util.h"

namespace qsktest {

inline std::vector<short> ReadPcm(const std::string &path) {
  const std::string bytes = ReadFile(path);
  std::vector<short> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}

// Speech of text as 16 kHz 16-bit mono samples.
inline std::vector<short> Espeak(const std::string &text) {
  TempDir dir;
  int rc = -1;
  Run("espeak-ng -w '" + dir / "s.wav" + "' '" + text + "' && sox '" + dir / "s.wav" +
          "' -r 16000 -b 16 -c 1 -e signed-integer '" + dir / "s.raw" + "'",
      &rc);
  EXPECT_EQ(rc, 0);
  return ReadPcm(dir / "s.raw");
}

// Deterministic uniform noise of the given peak.
inline std::vector<short> Noise(int samples, int peak, unsigned seed) {
  std::vector<short> pcm(samples);
  for (auto &x : pcm) {
    seed = seed * 1103515245u + 12345u;
    x = static_cast<short>(static_cast<int>((seed >> 8) % (2 * peak + 1)) - peak);
  }
  return pcm;
}

// First and last sample louder than level (-1 when none).
inline void Span(const std::vector<short> &pcm, int level, int *first, int *last) {
  *first = *last = -1;
  for (size_t i = 0; i < pcm.size(); ++i) {
    if (std::abs(pcm[i]) <= level) continue;
    if (*first < 0) *first = static_cast<int>(i);
    *last = static_cast<int>(i);
  }
}

// Adds speech into pcm at sample at, saturating.
inline void Mix(std::vector<short> *pcm, const std::vector<short> &add, size_t at) {
  for (size_t i = 0; i < add.size() && at + i < pcm->size(); ++i) {
    const int s = (*pcm)[at + i] + add[i];
    (*pcm)[at + i] = static_cast<short>(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
  }
}

// A canonical WAV file of pcm made by sox.
inline void WriteWav(const TempDir &dir, const std::string &name, const std::vector<short> &pcm) {
  WriteFile(dir / "raw", std::string(reinterpret_cast<const char *>(pcm.data()), pcm.size() * 2));
  int rc = -1;
  Run("sox -t raw -r 16000 -b 16 -c 1 -e signed-integer '" + dir / "raw" + "' '" + dir / name + "'", &rc);
  EXPECT_EQ(rc, 0);
}

// Frame labels of a label file (times in 100 ns, 10 ms frames); *rc -1 when
// the segments do not follow each other from 0.
inline std::string LabelsOfMlf(const std::string &mlf, int *rc = nullptr) {
  std::istringstream in(mlf);
  std::string labels;
  long start, end;
  std::string name;
  while (in >> start >> end >> name) {
    if (start != static_cast<long>(labels.size()) * 100000 || end <= start) {
      if (rc) *rc = -1;
      return labels;
    }
    labels.append((end - start) / 100000, name == "speech" ? '1' : '0');
  }
  if (rc) *rc = 0;
  return labels;
}

}  // namespace qsktest
