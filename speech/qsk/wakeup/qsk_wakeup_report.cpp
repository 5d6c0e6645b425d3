// Reporting half of the wake-word engine: the data step that hands gated
// audio to the keyword back end and turns its result record into statuses,
// the result texts delivered to the callback, and the cutting of the wake
// word's audio segment when the turn has the voiceprint switched on.
//
// Result texts are JSON objects without white space. Text values (the
// word, the versions) are escaped as JSON strings so that no configured
// word can break the object.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "qsk/api/spk_test.h"
#include "qsk/api/spk_train.h"
#include "qsk/core/qsk_base.h"
#include "qsk/wakeup/qsk_wakeup.h"
#include "qsk/wakeup/qsk_wakeup_dnn.h"

namespace {

const char kLibVersion[] = "1.4.6";

#define WAKEUP_LOG(...) qsk_log_print("qsk_wakeup", __func__, __LINE__, __VA_ARGS__)

void PushText(std::string *out, const char *key, const char *text, int len) {
  *out += '"';
  *out += key;
  *out += "\":\"";
  qsk_wakeup_json_escape(out, text ? text : "", text ? len : 0);
  *out += "\",";
}

void PushF(std::string *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void PushF(std::string *out, const char *fmt, ...) {
  char buf[128];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  *out += buf;
}

// "version", "lib_version", "vad_version" (with the VAD) and "status".
void Head(qsk_wakeup *w, int status) {
  w->json.clear();
  w->json += '{';
  PushText(&w->json, "version", w->cfg->version.data(), static_cast<int>(w->cfg->version.size()));
  PushText(&w->json, "lib_version", kLibVersion, static_cast<int>(sizeof kLibVersion - 1));
  if (w->cfg->use_vad) PushText(&w->json, "vad_version", w->cfg->vad.version.data, w->cfg->vad.version.len);
  PushF(&w->json, "\"status\":%d,", status);
}

void Tail(qsk_wakeup *w) {
  w->json += "\"words\":{";
  if (w->backend->words_json) w->json += *w->backend->words_json;
  w->json += "}}";
}

void Deliver(qsk_wakeup *w, int status, const void *audio, int audio_len) {
  const int len = static_cast<int>(w->json.size()) + 1;
  if (w->cfg->use_vprint) {
    if (w->vprint_handler) {
      w->vprint_handler(w->user, status, w->json.c_str(), len, status == 2 ? audio : nullptr,
                        status == 2 ? audio_len : 0);
      return;
    }
  } else if (w->handler) {
    w->handler(w->user, status, w->json.c_str(), len);
    return;
  }
  std::printf("%.*s\n", len - 1, w->json.c_str());
  std::fflush(stdout);
}

void ReportDetection(qsk_wakeup *w, const qsk_wakeup_result &r) {
  Head(w, 1);
  PushText(&w->json, "wakeupWord", r.word, r.word_len);
  PushF(&w->json, "\"major\":%d,\"confidence\":%f,\"frame\":%d,\"wakeup_frame\":%d,\"vprint\":%d,", r.major,
        static_cast<double>(r.confidence), r.wakeup_frame + (w->cfg->use_vad ? w->speech_start : 0), r.wakeup_frame,
        w->env->vprint ? 1 : 0);
  Tail(w);
  Deliver(w, 1, nullptr, 0);
}

void ReportBoundary(qsk_wakeup *w, qsk_wakeup_result &r) {
  if (w->cfg->use_vad) {
    r.left = r.start + w->speech_start;
    r.right += w->speech_start;
    // An end not yet found stays 0 rather than becoming the speech start.
    if (r.end > 0) r.end += w->speech_start;
  } else {
    r.left = r.start;
  }
  Head(w, 2);
  PushText(&w->json, "wakeupWord", r.word, r.word_len);
  PushF(&w->json, "\"major\":%d,\"confidence\":%f,", r.major, static_cast<double>(r.confidence));
  if (w->cfg->use_vprint && w->cfg->vprint.doing_type == QSK_VPRINT_VERIFY && r.major == 1) {
    const char *speaker = r.speaker ? r.speaker : "";
    PushText(&w->json, "speaker", speaker, static_cast<int>(std::strlen(speaker)));
    // The verification's outcome, not a constant 0.
    PushF(&w->json, "\"registered\":%d,", r.registered ? 1 : 0);
  }
  // Frame numbers in milliseconds of the back end's frame shift.
  const double shift_ms = w->cfg->backend_parm ? static_cast<double>(w->cfg->backend_parm->window_step) / 1e4 : 10.0;
  PushF(&w->json, "\"left\":%f,\"right\":%f,\"end\":%f,", r.left * shift_ms, r.right * shift_ms, r.end * shift_ms);
  Tail(w);
  Deliver(w, 2, w->vprint_audio.data(), w->vprint_seg_len);
}

// Mean square of the 16-bit samples before byte o of vprint_audio (the
// speech before the wake word): over 8000 samples when o passes 16000
// bytes, over o / 2 samples when it passes 1600, else -1 (unmeasured). The
// voiceprint's energy classes read it.
void MeasureLeadIn(qsk_wakeup *w, long o) {
  o = std::min<long>(o, w->vprint_len);
  double energy = -1;
  const long bytes = o > 16000 ? 16000 : (o > 1600 ? o : 0);
  if (bytes > 0) {
    const int n = static_cast<int>(bytes / 2);
    double sum = 0;
    for (int i = 0; i < n; ++i) {
      int16_t v;
      std::memcpy(&v, w->vprint_audio.data() + o - bytes + 2 * i, 2);
      sum += static_cast<double>(v) * v;
    }
    energy = sum / n;
  }
  w->cfg->vprint.energy = energy;
  WAKEUP_LOG("pre-speech energy %f at byte %ld\n", energy, o);
}

// Hands the cut segment to the voiceprint: enrolment stores it as the next
// sample of the open speaker; verification names the speaker into r.
void VoiceprintStage(qsk_wakeup *w, qsk_wakeup_result &r, char *name) {
  if (!w->cfg->use_vprint || r.major != 1) return;
  if (w->cfg->vprint.doing_type == QSK_VPRINT_ENROL) {
    if (spk_train_feed(w->vprint_train, w->vprint_audio.data(), w->vprint_seg_len) == 0)
      spk_train_feed_end(w->vprint_train);
  } else if (w->vprint_test) {
    int flag = 0;
    if (spk_test_feed(w->vprint_test, w->vprint_audio.data(), w->vprint_seg_len) == 0 && spk_test_end(w->vprint_test) == 0)
      spk_test_result(w->vprint_test, nullptr, name, &flag);
    r.registered = flag & 1;
    r.speaker = name;
    spk_test_reset(w->vprint_test);
  }
  w->vprint_len = 0;
}

// Cuts the wake word's audio out of vprint_audio (B: VAD frames held before
// the frames of r were counted) and moves it to the front.
void CutSegment(qsk_wakeup *w, qsk_wakeup_result &r, int B) {
  const int F = std::max(1, w->frame_bytes);
  const qsk_wakeup_dnn *d =
      w->backend->kind == QSK_WAKEUP_BACKEND_DNN ? static_cast<qsk_wakeup_dnn *>(w->backend) : nullptr;
  if (!d) return;
  const qsk_wakeup_dnn_cfg *c = d->cfg;
  const int P = 32000 / F, H = w->vprint_len / F;
  const int max_left = static_cast<int>(std::floor(P * c->max_left_boundary));
  const int min_left = static_cast<int>(std::floor(P * c->min_left_boundary));
  const int max_right = static_cast<int>(std::floor(P * c->max_right_boundary));
  const int min_right = static_cast<int>(std::floor(P * c->min_right_boundary));
  if (r.right - r.start > max_left) r.start = r.right - max_left;
  if (min_left > r.right - r.start) r.start = std::max(0, r.right - min_left);
  if (r.end - r.right > max_right) r.end = r.right + max_right;
  int extra;
  if (min_right > r.end - r.right) {
    const int e = r.right + static_cast<int>(std::floor((c->max_right_boundary + 0.1) * P));
    if (H < e) {
      r.end = H;
      extra = 0;
    } else {
      r.end = e;
      extra = H - e;
    }
  } else {
    extra = H - r.end;
  }
  const int pad = r.right == r.end ? 12 : 0;
  const int n = std::max(0, (r.end - r.start) + std::min(pad, extra));
  if (w->cfg->use_vprint && w->cfg->vprint.plda.energy_fn) MeasureLeadIn(w, static_cast<long>(w->vprint_len) + static_cast<long>(F) * (r.start - H));
  // The segment is taken from what the buffer holds: a start before the
  // held audio or a length past its end are cut to it.
  const long from = std::clamp<long>(static_cast<long>(w->vprint_len) + static_cast<long>(F) * (r.start - B), 0L,
                                     static_cast<long>(w->vprint_len));
  const long bytes = std::min<long>(static_cast<long>(n) * F, w->vprint_len - from);
  std::memmove(w->vprint_audio.data(), w->vprint_audio.data() + from, static_cast<size_t>(bytes));
  w->vprint_len = w->vprint_seg_len = static_cast<int>(bytes);
}

// A detection or boundary with the voiceprint off for the turn.
void ReportPlain(qsk_wakeup *w, qsk_wakeup_result &r) {
  if (!r.boundary) {
    w->detect_ms = qsk_wakeup_now_ms();
    w->status = 1;
    ReportDetection(w, r);
    w->utt_ended = 1;
    return;
  }
  if (w->status == 0) {
    w->status = 1;
    ReportDetection(w, r);
  } else if (w->status == 1) {
    w->detect_ms = qsk_wakeup_now_ms();
    w->status = 2;
    ReportBoundary(w, r);
    w->utt_ended = 1;
  }
}

void ReportSegment(qsk_wakeup *w, qsk_wakeup_result &r, int B) {
  w->detect_ms = qsk_wakeup_now_ms();
  w->status = 2;
  CutSegment(w, r, B);
  char name[256] = {0};
  VoiceprintStage(w, r, name);
  ReportBoundary(w, r);
  r.speaker = nullptr;
  w->vprint_len = 0;
  w->utt_ended = 1;
}

}  // namespace

int qsk_wakeup_data_step(qsk_wakeup *w, const char *pcm, int len, int is_end) {
  const bool vprint = w->env->vprint != 0;
  const int F = std::max(1, w->frame_bytes);
  int B0 = 0;
  bool shifted = false;
  if (vprint) {
    if (!w->cfg->use_vad) {
      WAKEUP_LOG("vprint need vad\n");
    } else {
      if (w->vprint_audio.size() < QSK_WAKEUP_VPRINT_AUDIO) w->vprint_audio.resize(QSK_WAKEUP_VPRINT_AUDIO);
      B0 = w->vprint_len / F;
      const int add = pcm ? std::min(len, QSK_WAKEUP_VPRINT_AUDIO) : 0;
      if (w->vprint_len + add >= QSK_WAKEUP_VPRINT_AUDIO) {
        const int drop = std::min(w->vprint_len, QSK_WAKEUP_VPRINT_DROP);
        std::memmove(w->vprint_audio.data(), w->vprint_audio.data() + drop, static_cast<size_t>(w->vprint_len - drop));
        w->vprint_len -= drop;
        shifted = true;
      }
      const int room = QSK_WAKEUP_VPRINT_AUDIO - w->vprint_len;
      const int copy = std::min(add, room);
      if (copy > 0) std::memcpy(w->vprint_audio.data() + w->vprint_len, pcm + (len - copy), static_cast<size_t>(copy));
      w->vprint_len += std::max(copy, 0);
      w->vprint_seg_len = w->vprint_len;
    }
  }
  if (w->backend->feed(w->backend, pcm, pcm ? len : 0, is_end) == -1) {
    WAKEUP_LOG("score error!\n");
    return w->status;
  }
  qsk_wakeup_result *r = w->backend->get_result(w->backend);
  if (!vprint) {
    if (r && r->valid) ReportPlain(w, *r);
    return w->status;
  }
  if (shifted && r) {
    const int frames = QSK_WAKEUP_VPRINT_DROP / F;
    r->start -= frames;
    r->right -= frames;
    r->end -= frames;
  }
  if (r && r->valid) {
    if (!r->boundary) {
      ReportPlain(w, *r);
    } else if (w->status == 0) {
      w->status = 1;
      ReportDetection(w, *r);
      if (is_end && r->end > 0) ReportSegment(w, *r, w->vprint_len / F);
    } else if (w->status == 1 && r->end > 0) {
      ReportSegment(w, *r, B0);
    }
  }
  if (is_end) w->vprint_len = 0;
  return w->status;
}

void qsk_wakeup_report_none(qsk_wakeup *w) {
  Head(w, 0);
  Tail(w);
  Deliver(w, 0, nullptr, 0);
}
