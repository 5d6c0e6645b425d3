/* Voiced segments of a whole utterance's f0 and energy contours (doubles,
 * one value per 10 ms frame) and the smoothing and normalisation done on
 * them: cut into voiced runs, drop quiet and short runs, merge runs down to
 * a wanted number by interpolating f0 across the gaps, remove f0 pulses and
 * smooth inside each run, then take logarithms and remove the means. Used
 * by the pitch post-processor (qsk_fpost.h), in the order declared here.
 *
 * A segment list is a head record (length = number of segments, next =
 * the first) followed by segments in increasing frame order; frames outside
 * the segments have f0 0. */
#ifndef QSK_VOICESEG_H
#define QSK_VOICESEG_H

#include "qsk/core/qsk_base.h"

QSK_BEGIN_DECLS

typedef struct VoiceSeg {
  int start;  /* first frame */
  int end;    /* last frame, inclusive */
  int length; /* end - start + 1; in the head: the number of segments */
  float mean_energy;
  struct VoiceSeg *next;
} VoiceSeg;

VoiceSeg *CreateVoiceSeg2(void);
void FreeVoiceSeg2(VoiceSeg *head);
/* Shifts the energies by the integer part of the smallest positive energy
 * below 32700, trims leading and trailing frames with f0 < 50 or energy
 * below energy_thresh to f0 0, and lists the runs of f0 > 0. Never null
 * unless memory runs out. steps is not used. */
VoiceSeg *GetVoiceSegFromF02(double *f0, double *energy, int n, double *steps, double energy_thresh);
/* Deletes seg's successor, its frames set to f0 0; the caller counts. */
void DelNextVoiceSeg2(VoiceSeg *seg, double *f0);
/* Sets every mean energy and deletes the segments below ratio x the mean
 * energy of the longest one. nseg is not used. */
void DiscardLowAveEngyRegion2(VoiceSeg *head, double *f0, double *energy, int nseg, double ratio);
/* Joins next into seg, interpolating f0 linearly over the gap; seg. */
VoiceSeg *MergeVoiceSeg2(VoiceSeg *seg, VoiceSeg *next, double *f0, double *energy);
/* Deletes segments shorter than min_dur, merges the closest neighbours until
 * at most max_seg remain (at least one), then joins neighbours at most
 * max_gap frames apart. */
void MergeShortVoiceRegion2(VoiceSeg *head, double *f0, double *energy, int max_seg, int min_dur, int max_gap);
/* Median filter, pulse removal on the f0 steps, re-integration keeping each
 * segment's f0 sum, 3-point mean; the steps are left in delta_out (n). */
double *SmoothF02(double *delta_out, double *f0, int n, VoiceSeg *head, int pls_thresh);
/* Log f0 (minus its mean over the segments, unvoiced frames QSK_LZERO) and
 * log energy (minus its mean); 1 when some f0 was negative, else 0. */
int NormF0Engy2(double *f0, double *energy, int n, VoiceSeg *head);

QSK_END_DECLS

#endif /* QSK_VOICESEG_H */
