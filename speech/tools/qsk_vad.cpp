// qsk_vad: labels a canonical 16 kHz 16-bit mono WAV file with the VAD front
// configured from a resource pack item and prints the label file, so that
// detections can be checked from outside.
//
//   qsk_vad PACK ITEM WAV
//
// Exit status 0 on success, 1 on bad use, 2 when the configuration fails to
// load, 3 when the audio cannot be read.
#include <cstdio>

#include "qsk/vad/qsk_vad2.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: qsk_vad PACK ITEM WAV\n");
    return 1;
  }
  qsk_vad2_cfg *cfg = qsk_vad2_cfg_new_bin(argv[1], argv[2]);
  if (!cfg) return 2;
  qsk_queue out{};
  qsk_vad2 *v = qsk_vad2_new(cfg, &out);
  int rc = 2;
  if (v) rc = qsk_vad2_test_file(v, argv[3]) == 0 ? 0 : 3;
  std::fflush(stdout);
  qsk_vad2_delete(v);
  qsk_vad2_cfg_delete(cfg);
  return rc;
}
