// Voiced segments: segmentation, weak and short segment removal, merging,
// f0 smoothing and normalisation of one utterance's contours.
#include "qsk/vite/f0/qsk_voiceseg.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Cuts an utterance's f0 and energy arrays into a linked list of voiced runs, then prunes, joins,
// smooths and normalises them in place. An f0 of exactly 0 marks an unvoiced frame throughout, so
// deleting a segment zeroes its frames and merging fills the gap with interpolated values. The
// head record carries the segment count, which must be kept in step with the list. Normalisation
// comes last, since it takes logarithms and replaces the zeros with this constant, which the
// post-processor compares against exactly and so must stay equal to its own.
constexpr double kLogZero = -1.0e10;

VoiceSeg *NewSeg(int start, int end) {
  VoiceSeg *s = CreateVoiceSeg2();
  if (s) {
    s->start = start;
    s->end = end;
    s->length = end - start + 1;
  }
  return s;
}

// 5-point running median over the segment (kept sorted: a new value goes
// before the first value not smaller than it).
void MedianFilter(double *f0, int start, int end) {
  // Medians are written back into f0 while older inputs are still needed to find the value leaving
  // the window, hence the copy. At least five frames are required, otherwise first and last stay 0
  // and overwrite the ends; SmoothF02 calls it for six or more.
  const std::vector<double> x(f0 + start, f0 + end + 1);
  std::vector<double> win;
  const int n = static_cast<int>(x.size());
  double first = 0, last = 0;
  for (int k = 0; k < n; ++k) {
    if (k >= 5) {
      // Drop the value leaving the window (the oldest).
      for (size_t i = 0; i < win.size(); ++i)
        if (win[i] == x[k - 5]) {
          // Only one copy may go, as duplicates belong to other frames still in the window.
          win.erase(win.begin() + static_cast<long>(i));
          break;
        }
    }
    size_t at = 0;
    while (at < win.size() && win[at] < x[k]) ++at;
    win.insert(win.begin() + static_cast<long>(at), x[k]);
    if (k >= 4) {
      // The window holds five sorted values here, so index 2 is the median, stored at the centre
      // frame k - 2. For 100, 101, 250, 102, 103 the sorted window is 100, 101, 102, 103, 250 and
      // the third frame becomes 102.
      last = win[2];
      if (k == 4) first = last;
      f0[start + k - 2] = last;
    }
  }
  // The two frames at each end have no full window around them and take the nearest median.
  f0[start] = f0[start + 1] = first;
  f0[end] = f0[end - 1] = last;
}

// Replaces the pulses among the steps d[0..n) and smooths the steps with a
// centred 5-point mean.
void RemovePulses(double *d, int n, int first_frame, int pls) {
  // Neighbours are read from the unmodified steps, so a replaced pulse does not influence the next
  // one.
  const std::vector<double> orig(d, d + n);
  double ref = 0;
  int nref = 0;
  // The fallback value is the mean of the steps no larger than pls in size, or 0 if there are
  // none.
  for (double v : orig)
    if (std::fabs(v) <= pls) {
      ref += v;
      ++nref;
    }
  ref = nref ? ref / nref : 0.0;
  // Neighbours must stay below half the threshold: with pls = 30, steps of size 15 to 29 are not
  // replaced but do not serve as replacements either.
  const int half = pls / 2;
  auto small = [&](int j) { return j >= 0 && j < n && std::fabs(orig[static_cast<size_t>(j)]) < half; };
  for (int k = 0; k < n; ++k) {
    if (std::fabs(orig[static_cast<size_t>(k)]) < pls) continue;
    double sum = 0;
    int taken = 0, behind = 0;
    // Up to two small steps are taken from the four before the pulse, and those after it follow
    // until at most five are in the sum. For steps 2, 3, 80, 4, 1 and pls = 30, the 80 becomes (3
    // + 2 + 4 + 1) / 4 = 2.5.
    for (int j = k - 1; j >= k - 4 && behind < 2; --j)
      if (small(j)) {
        sum += orig[static_cast<size_t>(j)];
        ++taken;
        ++behind;
      }
    for (int j = k + 1; j <= k + 4; ++j) {
      if (j == k + 4 && taken >= 5) break;
      if (small(j)) {
        sum += orig[static_cast<size_t>(j)];
        ++taken;
      }
    }
    if (taken == 0) std::printf("Warning: no non-pulse neighbouring points at position %d\n", first_frame + k);
    // A single neighbour is not enough for a mean, so one or none falls back to ref.
    d[k] = taken >= 2 ? sum / taken : ref;
  }
  const std::vector<double> s(d, d + n);
  // Indexes beyond either end repeat the end value, so the divisor stays 5 everywhere.
  auto at = [&](int j) { return s[static_cast<size_t>(j < 0 ? 0 : (j >= n ? n - 1 : j))]; };
  for (int k = 0; k < n; ++k) d[k] = (at(k - 2) + at(k - 1) + at(k) + at(k + 1) + at(k + 2)) / 5.0;
}

// Deletes every segment for which drop() holds, keeping the count.
template <class Pred>
void DeleteSegments(VoiceSeg *head, double *f0, Pred drop) {
  // After a deletion prev stays put, because its new successor has not been tested yet. Starting
  // at the head record lets the first segment be deleted like the others.
  for (VoiceSeg *prev = head; prev->next;) {
    if (drop(prev->next)) {
      DelNextVoiceSeg2(prev, f0);
      --head->length;
    } else {
      prev = prev->next;
    }
  }
}

}  // namespace

VoiceSeg *CreateVoiceSeg2(void) { return static_cast<VoiceSeg *>(std::calloc(1, sizeof(VoiceSeg))); }

void FreeVoiceSeg2(VoiceSeg *head) {
  while (head) {
    VoiceSeg *next = head->next;
    std::free(head);
    head = next;
  }
}

VoiceSeg *GetVoiceSegFromF02(double *f0, double *energy, int n, double * /*steps*/, double energy_thresh) {
  VoiceSeg *head = CreateVoiceSeg2();
  if (!head) return nullptr;
  double m = 32700;
  for (int i = 0; i < n; ++i)
    if (energy[i] > 0 && energy[i] < m) m = std::trunc(energy[i]);
  for (int i = 0; i < n; ++i) energy[i] -= m;
  auto weak = [&](int i) { return f0[i] < 50 || energy[i] < energy_thresh; };
  // Trimming stops at the first strong frame from each side; weak frames between strong ones keep
  // their f0 and stay voiced.
  for (int i = 0; i < n && weak(i); ++i) f0[i] = 0;
  for (int i = n - 1; i >= 1 && weak(i); --i) f0[i] = 0;
  VoiceSeg *tail = head;
  for (int i = 0; i < n;) {
    if (!(f0[i] > 0)) {
      ++i;
      continue;
    }
    int j = i;
    while (j + 1 < n && f0[j + 1] != 0) ++j;
    const int len = j - i + 1;
    if (j < n - 1 && len <= 1) std::printf("Error: too short seg %d\n", len);
    VoiceSeg *s = NewSeg(i, j);
    if (!s) break;
    tail->next = s;
    tail = s;
    ++head->length;
    i = j + 1;
  }
  return head;
}

void DelNextVoiceSeg2(VoiceSeg *seg, double *f0) {
  VoiceSeg *victim = seg->next;
  if (!victim) {
    std::fprintf(stderr, "Error: can not delete null\n");
    return;
  }
  // The zeroed f0 makes these frames count as unvoiced in normalisation.
  for (int k = victim->start; k <= victim->end; ++k) f0[k] = 0;
  seg->next = victim->next;
  std::free(victim);
}

void DiscardLowAveEngyRegion2(VoiceSeg *head, double *f0, double *energy, int /*nseg*/, double ratio) {
  const VoiceSeg *longest = nullptr;
  for (VoiceSeg *s = head->next; s; s = s->next) {
    double sum = 0;
    for (int k = s->start; k <= s->end; ++k) sum += energy[k];
    s->mean_energy = static_cast<float>(sum) / static_cast<float>(s->length);
    if (!longest || s->length > longest->length) longest = s;
  }
  if (!longest) return;
  // The first of equally long segments is the reference. With ratio 0.2 and a mean of 500,
  // segments with a mean below 100 are deleted.
  const double ref = ratio * longest->mean_energy;
  DeleteSegments(head, f0, [ref](const VoiceSeg *s) { return s->mean_energy < ref; });
}

VoiceSeg *MergeVoiceSeg2(VoiceSeg *a, VoiceSeg *b, double *f0, double *energy) {
  double gap = 0;
  const double from = f0[a->end], to = f0[b->start];
  for (int k = a->end + 1; k < b->start; ++k) {
    // Both end values are saved before the loop. From 100 at frame 10 to 120 at frame 14, the gap
    // frames get 105, 110 and 115.
    f0[k] = from + (k - a->end) * (to - from) / (b->start - a->end);
    gap += energy[k];
  }
  const float pa = static_cast<float>(a->length) * a->mean_energy;
  const float pb = static_cast<float>(b->length) * b->mean_energy;
  // The new mean weights both old means by their lengths and includes the gap's energy, so it must
  // be formed before a's end and length change.
  a->mean_energy = static_cast<float>((static_cast<double>(pa) + gap + pb) / (b->end - a->start + 1));
  a->end = b->end;
  a->length = b->end - a->start + 1;
  a->next = b->next;
  std::free(b);
  return a;
}

void MergeShortVoiceRegion2(VoiceSeg *head, double *f0, double *energy, int max_seg, int min_dur, int max_gap) {
  // Short runs go first, so they neither use up the allowed count nor get merged into a longer
  // neighbour.
  DeleteSegments(head, f0, [min_dur](const VoiceSeg *s) { return s->length < min_dur; });
  while (head->length > max_seg && head->length >= 2) {
    VoiceSeg *best = nullptr;
    // The pair with the smallest gap is joined, the earliest one on a tie.
    for (VoiceSeg *s = head->next; s && s->next; s = s->next)
      if (!best || s->next->start - s->end < best->next->start - best->end) best = s;
    if (!best) break;
    MergeVoiceSeg2(best, best->next, f0, energy);
    --head->length;
  }
  for (VoiceSeg *a = head->next; a && a->next;) {
    if (a->next->start - a->end - 1 <= max_gap) {
      MergeVoiceSeg2(a, a->next, f0, energy);
      --head->length;
    }
    a = a->next;
  }
}

double *SmoothF02(double *delta_out, double *f0, int n, VoiceSeg *head, int pls_thresh) {
  for (int k = 0; k < n; ++k) delta_out[k] = 0;
  for (VoiceSeg *s = head->next; s; s = s->next)
    if (s->end - s->start >= 5) MedianFilter(f0, s->start, s->end);
  for (VoiceSeg *s = head->next; s; s = s->next)
    for (int k = s->start; k < s->end; ++k) delta_out[k] = f0[k + 1] - f0[k];
  // Seven frames, giving six steps, are the least for pulse removal; shorter segments keep their
  // raw steps.
  for (VoiceSeg *s = head->next; s; s = s->next)
    if ((s->end - 1) - s->start > 4) RemovePulses(delta_out + s->start, s->end - s->start, s->start, pls_thresh);
  for (VoiceSeg *s = head->next; s; s = s->next) {
    double before = 0, after = 0;
    for (int k = s->start; k <= s->end; ++k) before += f0[k];
    // The contour is rebuilt from the first frame, so a changed step moves all later frames; the
    // shift below restores the segment's mean.
    for (int k = s->start; k < s->end; ++k) f0[k + 1] = f0[k] + delta_out[k];
    for (int k = s->start; k <= s->end; ++k) after += f0[k];
    const double shift = (before - after) / (s->end - s->start + 1);
    for (int k = s->start; k <= s->end; ++k) f0[k] += shift;
    if (s->end - s->start > 4) {
      // The copy keeps already averaged values out of the next mean. Repeating the end values
      // leaves the segment's sum unchanged apart from rounding.
      const std::vector<double> x(f0 + s->start, f0 + s->end + 1);
      const int m = static_cast<int>(x.size());
      for (int k = 0; k < m; ++k)
        f0[s->start + k] = (x[static_cast<size_t>(k ? k - 1 : 0)] + x[static_cast<size_t>(k)] +
                            x[static_cast<size_t>(k + 1 < m ? k + 1 : m - 1)]) / 3.0;
    }
  }
  return delta_out;
}

int NormF0Engy2(double *f0, double *energy, int n, VoiceSeg *head) {
  int negative = 0;
  for (int k = 0; k < n; ++k) {
    if (f0[k] > 0) {
      f0[k] = std::log(f0[k]);
    } else if (f0[k] < 0) {
      negative = 1;
      f0[k] = -std::log(-f0[k]);
    }
    energy[k] = energy[k] >= 1 ? std::log(energy[k]) : 0.0;
  }
  // Segments of one frame count nothing: the means then stay 0.
  double sf = 0, se = 0;
  int count = 0;
  // The last frame of each segment is left out of the means, yet they are subtracted from it too.
  // For f0 100, 200, 100 the mean log is about 4.952, giving -0.347, 0.347, -0.347.
  for (VoiceSeg *s = head->next; s; s = s->next)
    for (int k = s->start; k < s->end; ++k) {
      sf += f0[k];
      se += energy[k];
      ++count;
    }
  const double mf = count ? sf / count : 0.0, me = count ? se / count : 0.0;
  for (int k = 0; k < n; ++k) {
    f0[k] = f0[k] == 0 ? kLogZero : f0[k] - mf;
    energy[k] -= me;
  }
  return negative;
}
