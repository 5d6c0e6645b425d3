/*
 * Creates VAD frames, resets their labels and computes their level figures, either from the float
 * samples of the full window or from the raw 16-bit step. It also keeps the small feature record
 * that points at a frame.
 */
#include "qsk/vad/qsk_vframe.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A step longer than the window is refused. calloc leaves both arrays null, so a half-built frame
// can go to qsk_vframe_delete.
qsk_vframe *qsk_vframe_new(int frame_size, int frame_step) {
  if (frame_size <= 0 || frame_step <= 0 || frame_step > frame_size) return nullptr;
  auto *f = static_cast<qsk_vframe *>(std::calloc(1, sizeof(qsk_vframe)));
  if (!f) return nullptr;
  f->frame_size = frame_size;
  f->frame_step = frame_step;
  f->samples = static_cast<float *>(std::calloc(frame_size, sizeof(float)));
  f->raw = static_cast<short *>(std::calloc(frame_step, sizeof(short)));
  if (!f->samples || !f->raw) {
    qsk_vframe_delete(f);
    return nullptr;
  }
  qsk_frame_reset(f);
  return f;
}

void qsk_vframe_delete(qsk_vframe *f) {
  if (!f) return;
  std::free(f->samples);
  std::free(f->raw);
  std::free(f);
}

void qsk_frame_reset(qsk_vframe *f) {
  f->state = 0;
  f->index = -1;
}

const char *qsk_vframe_state_to_string(int state, int *len) {
  if (len) *len = state == 0 ? 3 : 6;
  return state == 0 ? "sil" : "speech";
}

double qsk_vframe_mean(qsk_vframe *f) {
  double sum = 0;
  for (int i = 0; i < f->frame_size; ++i) sum += f->samples[i];
  return sum / f->frame_size;
}

// Stores the energy and returns the mean. The added constant keeps the energy above zero: a flat
// frame gets 400000.
double qsk_vframe_calc_energy(qsk_vframe *f) {
  const double mean = qsk_vframe_mean(f);
  double e = 0;
  for (int i = 0; i < f->frame_size; ++i) {
    const double d = f->samples[i] - mean;
    e += d * d;
  }
  f->energy = e + 400000.0;
  return mean;
}

// Returns the sum, not the mean; qsk_vframe_calc_snr divides it by frame_step.
double qsk_vframe_wav_mean(qsk_vframe *f) {
  double sum = 0;
  for (int i = 0; i < f->frame_step; ++i) sum += f->raw[i];
  return sum;
}

double qsk_vframe_wav_energy(qsk_vframe *f, double mean) {
  double e = 0;
  for (int i = 0; i < f->frame_step; ++i) {
    const double d = f->raw[i] - mean;
    e += d * d;
  }
  return e;
}

// Standard deviation of the raw step: samples 3 and -3 have mean 0 and energy 18, giving the root
// of 9, which is 3.
double qsk_vframe_calc_snr(qsk_vframe *f) {
  if (f->frame_step <= 0) return 0;
  const double mean = qsk_vframe_wav_mean(f) / f->frame_step;
  return std::sqrt(qsk_vframe_wav_energy(f, mean) / f->frame_step);
}

void qsk_vframe_print(qsk_vframe *f) { std::printf("[%d]=%s\n", f->index, f->state == 0 ? "sil" : "speech"); }

qsk_vad_feature *qsk_vad_feature_new(void) {
  return static_cast<qsk_vad_feature *>(std::calloc(1, sizeof(qsk_vad_feature)));
}

void qsk_vad_feature_delete(qsk_vad_feature *feat) {
  if (!feat) return;
  std::memset(feat, 0, sizeof *feat);
  std::free(feat);
}

void qsk_vad_feature_reset(qsk_vad_feature *feat) {
  feat->frame = nullptr;
  feat->valid = 0;
  feat->index = 0;
  feat->sil = 0;
  feat->state = 0;
}

// Borrows the frame but copies its index, so later changes of the frame's index do not show here.
void qsk_vad_feature_set_frame(qsk_vad_feature *feat, qsk_vframe *frame) {
  feat->frame = frame;
  feat->valid = 1;
  feat->index = frame->index;
}

void qsk_vad_feature_set_sil(qsk_vad_feature *feat, int v) { feat->sil = v == 1; }
