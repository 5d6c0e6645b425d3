// Simulated media platform: microphone input, AAC encoder channels (FDK
// AAC, ADTS), speaker output and the codec device.
#include <fdk-aac/aacenc_lib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include "platform/board.h"
#include "platform/board_files.h"
#include "platform/mpp/mpp_sim.h"
#include "platform/mpp/sim_mpp.h"

namespace mppsim {
namespace {

using Clock = std::chrono::steady_clock;

// Timestamps of captured frames are microseconds of the steady clock, so they never jump with the
// wall clock and only differences between them mean anything.
uint64_t Us(Clock::time_point t) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
}

// ---- the microphone source ----

struct MicSource {
  // The default is silence. FillMic picks the sample generator from this for each sample.
  enum Kind { kSilence, kTone, kNoise, kWav } kind = kSilence;
  double freq = 1000.0;
  // Radians, kept between FillMic calls so that a tone runs on smoothly from one frame to the
  // next.
  double phase = 0.0;
  // Fixed starting value: each newly selected noise source gives the same sequence again.
  uint32_t noise = 0x12345678u;
  std::vector<int16_t> wav;  // 16 kHz mono after conversion
  // Next sample of `wav` to hand out; once it reaches the end the source gives silence and does
  // not loop.
  size_t pos = 0;
};
// Guards s_mic alone. It is separate from Lock(), so generating samples does not hold up the rest
// of the platform.
std::mutex s_micMu;
MicSource s_mic;

// Reads a PCM WAV (8/16-bit, any channels) as mono samples at `rate`.
bool LoadWav(const std::string& path, uint32_t rate, std::vector<int16_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Little-endian reads without a bounds check: the code calling u16 and u32 must know that the
  // bytes exist.
  auto u16 = [&](size_t o) { return uint32_t(b[o] | b[o + 1] << 8); };
  auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) return false;
  uint32_t channels = 0, srcRate = 0, bits = 0, format = 0;
  size_t dataOff = 0, dataLen = 0;
  // Walks the RIFF chunks after the 12-byte header. Each has a 4-byte name and a 4-byte length, so
  // at least 8 bytes must remain to read one; unknown chunks are stepped over.
  for (size_t o = 12; o + 8 <= b.size();) {
    uint32_t len = u32(o + 4);
    size_t body = o + 8;
    // A length running past the end of the file is cut to what is there, so a truncated recording
    // still loads and the later reads stay inside the buffer.
    if (len > b.size() - body) len = static_cast<uint32_t>(b.size() - body);
    if (std::memcmp(b.data() + o, "fmt ", 4) == 0 && len >= 16) {
      format = u16(body);
      channels = u16(body + 2);
      srcRate = u32(body + 4);
      bits = u16(body + 14);
    } else if (std::memcmp(b.data() + o, "data", 4) == 0) {
      dataOff = body;
      dataLen = len;
    }
    // Chunks are padded to an even size: a body of 5 bytes is followed by one pad byte, so the
    // next header starts 6 bytes on.
    o = body + len + (len & 1);
  }
  // Format 1 is plain PCM. A data body can't start at offset 0, so 0 means that no data chunk was
  // found.
  if (format != 1 || channels == 0 || channels > 8 || srcRate == 0 || (bits != 8 && bits != 16) || !dataOff)
    return false;
  size_t frameBytes = channels * bits / 8;
  // Division drops an incomplete last frame, which keeps the conversion loop within the data.
  size_t frames = dataLen / frameBytes;
  out->clear();
  // The length scales with the rates: 44100 source frames at 44100 Hz become 16000 samples at
  // 16000 Hz. The 64-bit product avoids overflow on long files.
  size_t outCount = static_cast<size_t>(uint64_t(frames) * rate / srcRate);
  for (size_t i = 0; i < outCount; ++i) {
    // Takes the source frame at or before the output instant, without interpolation. From 44100 to
    // 16000 Hz, output 1 reads frame 2 (44100 / 16000 rounded down). The result stays below
    // `frames` because i is below outCount.
    size_t f = static_cast<size_t>(uint64_t(i) * srcRate / rate);
    size_t o = dataOff + f * frameBytes;
    // Only the first channel of a frame is used. 8-bit WAV samples are unsigned around 128, so 0
    // becomes -32768, 128 becomes 0 and 255 becomes 32512.
    int16_t s = bits == 16 ? static_cast<int16_t>(u16(o)) : static_cast<int16_t>((int(b[o]) - 128) << 8);
    out->push_back(s);
  }
  return true;
}

// Produces the next n samples and advances the source's state, so successive calls continue the
// same sound. `rate` only affects the pitch step of the tone.
void FillMic(int16_t* dst, uint32_t n, uint32_t rate) {
  std::lock_guard<std::mutex> lock(s_micMu);
  for (uint32_t i = 0; i < n; ++i) {
    switch (s_mic.kind) {
      case MicSource::kTone:
        dst[i] = static_cast<int16_t>(12000.0 * std::sin(s_mic.phase));
        s_mic.phase += 2.0 * M_PI * s_mic.freq / rate;
        // Wrapping keeps the phase small, so the sine keeps its precision however long the tone
        // runs.
        if (s_mic.phase > 2.0 * M_PI) s_mic.phase -= 2.0 * M_PI;
        break;
      case MicSource::kNoise:
        // A linear congruential generator that relies on unsigned wrap-around at 32 bits.
        s_mic.noise = s_mic.noise * 1664525u + 1013904223u;
        // The upper 16 bits are centred on zero and then quartered, which gives samples from -8192
        // to 8191.
        dst[i] = static_cast<int16_t>(static_cast<int32_t>(s_mic.noise >> 16) - 32768) / 4;
        break;
      case MicSource::kWav: dst[i] = s_mic.pos < s_mic.wav.size() ? s_mic.wav[s_mic.pos++] : 0; break;
      default: dst[i] = 0; break;
    }
  }
}

// ---- audio input ----

struct AiFrame {
  std::vector<int16_t> pcm;
  // When the frame fell due, in microseconds; AiLoop sets it from its schedule and not from the
  // moment the thread woke.
  uint64_t ts = 0;
  uint32_t seq = 0;
  // Set while a reader holds the frame. It stays in the queue, because the reader uses its sample
  // buffer directly, until HI_MPI_AI_ReleaseFrame removes it.
  bool taken = false;
};

// State of the single input device, guarded by Lock(). Attributes come first, then the device is
// enabled, which starts `source`, then the channel, which lets frames into `q`.
struct AiDev {
  bool attrSet = false;
  AIO_ATTR_S attr{};
  bool enabled = false;
  bool chnEnabled = false;
  bool resample = false;
  bool vqe = false;
  AI_VQE_CONFIG_S vqeCfg{};
  AI_CHN_PARAM_S param{};
  // Event descriptor that is readable while untaken frames wait. It is created on the first enable
  // and kept across disable, so a descriptor handed out stays valid until ResetAudio closes it.
  int efd = -1;
  std::deque<AiFrame> q;
  uint32_t seq = 0;
  // Asks `source` to end. Whoever joins the thread clears it again afterwards.
  bool stop = false;
  std::thread source;
};
AiDev s_ai;

// Body of the capture thread: once per frame period it makes a frame from the microphone source
// and queues it for HI_MPI_AI_GetFrame.
void AiLoop() {
  // The schedule is absolute and advances by one frame length each round, so wake-up delays do not
  // add up. 1024 points at 16000 Hz advance it by 64000 microseconds.
  auto next = Clock::now();
  for (;;) {
    uint32_t rate, pts;
    {
      std::lock_guard<std::mutex> lock(Lock());
      if (s_ai.stop) return;
      rate = s_ai.attr.enSamplerate;
      pts = s_ai.attr.u32PtNumPerFrm;
    }
    // The codec samples on its own clock whatever the CPU does: a thread
    // held up makes up the frames that fell due meanwhile, each stamped when
    // it was due; after a longer stop (a stopped process) it starts afresh.
    next += std::chrono::microseconds(uint64_t(pts) * 1000000u / rate);
    if (next < Clock::now() - std::chrono::seconds(5)) next = Clock::now();
    std::this_thread::sleep_until(next);
    // The frame is filled before Lock() is taken, so only the queueing itself holds the platform's
    // lock.
    AiFrame f;
    f.pcm.resize(pts);
    FillMic(f.pcm.data(), pts, rate);
    f.ts = Us(next);
    std::lock_guard<std::mutex> lock(Lock());
    // Checked again because a stop may have been requested during the sleep.
    if (s_ai.stop) return;
    // With the channel off or a depth of 0 the sound is thrown away before it gets a number, so
    // such pauses leave no gap in the sequence. The microphone source has still moved on.
    if (!s_ai.chnEnabled || s_ai.param.u32UsrFrmDepth == 0) continue;
    f.seq = s_ai.seq++;
    size_t waiting = 0;
    // Frames held by a reader do not count against the depth; only unread ones do.
    for (const AiFrame& x : s_ai.q) waiting += x.taken ? 0 : 1;
    // With a depth of 2 and two unread frames, the older one goes and the new one takes its place,
    // so two remain. The lost number shows up as a gap in the sequence.
    if (waiting >= s_ai.param.u32UsrFrmDepth) {
      for (auto it = s_ai.q.begin(); it != s_ai.q.end(); ++it)
        if (!it->taken) {
          // The oldest waiting frame is overwritten: its sound is lost.
          PLAT_BoardLog("audio input: frame %u overwritten unread", it->seq);
          s_ai.q.erase(it);
          break;
        }
    }
    s_ai.q.push_back(std::move(f));
    uint64_t one = 1;
    // Makes the descriptor readable for callers that poll; the notification below serves those
    // blocked in HI_MPI_AI_GetFrame.
    ssize_t w = write(s_ai.efd, &one, sizeof one);
    (void)w;
    FrameCv().notify_all();
  }
}

// Must be called without Lock(): AiLoop takes that lock before it sees the flag, so joining while
// holding it would deadlock. The join can last until the frame in progress falls due.
void StopAiSource() {
  {
    std::lock_guard<std::mutex> lock(Lock());
    s_ai.stop = true;
  }
  if (s_ai.source.joinable()) s_ai.source.join();
}

// ---- audio output ----

struct AoDev {
  bool attrSet = false;
  AIO_ATTR_S attr{};
  bool enabled = false;
  bool chnEnabled = false;
  // Frames as raw bytes of 16-bit mono samples, waiting to be played; the one being played has
  // already left the queue.
  std::deque<std::vector<uint8_t>> q;
  bool stop = false;
  std::thread player;
  // Used with Lock() in both directions: it wakes the player for a new frame or a stop, and
  // senders when a slot becomes free.
  std::condition_variable cv;
};
AoDev s_ao;
// Guards s_capture apart from Lock(), so copying the growing capture does not block the platform.
std::mutex s_capMu;
// Everything played so far. It grows until MPP_SIM_ClearSpeakerCapture; ResetAudio leaves it as it
// is.
std::vector<uint8_t> s_capture;
// Frames refused because the queue was full, guarded by Lock().
uint32_t s_aoOverflows = 0;

// Body of the playback thread. It holds Lock() only while touching s_ao and lets go of it for the
// capture, the log file and the playing time, so senders can queue meanwhile.
void AoLoop() {
  std::unique_lock<std::mutex> lock(Lock());
  // Frames play back to back on the output's own clock, as a codec does:
  // a frame that follows at once starts where the last one ended.
  auto playedUntil = Clock::now();
  for (;;) {
    s_ao.cv.wait(lock, [] { return s_ao.stop || !s_ao.q.empty(); });
    // A stop wins over queued frames: what has not started playing is never heard.
    if (s_ao.stop) return;
    std::vector<uint8_t> frame = std::move(s_ao.q.front());
    s_ao.q.pop_front();
    // The slot is free as soon as a frame starts playing, so the attribute's frame count limits
    // the waiting frames and the one playing comes on top.
    s_ao.cv.notify_all();
    // The fallback keeps the division below from dividing by zero.
    uint32_t rate = s_ao.attr.enSamplerate ? static_cast<uint32_t>(s_ao.attr.enSamplerate) : 16000u;
    lock.unlock();
    {
      std::lock_guard<std::mutex> cap(s_capMu);
      s_capture.insert(s_capture.end(), frame.begin(), frame.end());
    }
    std::string log = PLAT_LogFile("speaker.pcm");
    if (!BOARD_StateDir().empty() && !log.empty()) {
      std::ofstream out(log, std::ios::binary | std::ios::app);
      out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    }
    // After an idle time the frame starts now, otherwise at the end of the last one. Two bytes
    // make a sample, so 2048 bytes at 16000 Hz last 64000 microseconds.
    playedUntil = std::max(playedUntil, Clock::now()) +
                  std::chrono::microseconds(uint64_t(frame.size() / 2) * 1000000u / rate);
    std::this_thread::sleep_until(playedUntil);
    lock.lock();
  }
}

// Like StopAiSource, to be called without Lock(), which AoLoop needs to finish. The notification
// reaches a player waiting on an empty queue; one that is playing ends after its current frame.
void StopAo() {
  {
    std::lock_guard<std::mutex> lock(Lock());
    s_ao.stop = true;
    s_ao.cv.notify_all();
  }
  if (s_ao.player.joinable()) s_ao.player.join();
}

// ---- AAC encoder channels ----

struct AencFrame {
  std::vector<uint8_t> data;
  uint64_t ts = 0;
  uint32_t seq = 0;
  // Set while a reader holds the stream; `data` is handed out by pointer and not copied.
  bool taken = false;
};

struct AencChn {
  AENC_CHN_ATTR_S attr{};
  AENC_ATTR_AAC_S aac{};
  HANDLE_AACENCODER fdk = nullptr;
  // Samples per encoded frame; OpenFdk replaces it with what the encoder reports.
  uint32_t frameLen = 1024;
  // Input samples that do not fill an encoded frame yet. pendingTs is the time of the first of
  // them.
  std::vector<int16_t> pending;
  uint64_t pendingTs = 0;
  std::deque<AencFrame> q;
  uint32_t seq = 0;
  int efd = -1;
};
constexpr HI_S32 kAencMaxChn = 32;
// An empty slot means that the channel does not exist. Guarded by Lock(), like the registration
// tables below.
std::unique_ptr<AencChn> s_aenc[kAencMaxChn];
std::set<HI_U32> s_registered;
// Counts up and is not reset with the tables, so a handle from before a reset does not match a
// later registration.
HI_S32 s_nextHandle = 0;
std::map<HI_S32, HI_U32> s_handles;

// Opens and configures one mono AAC-LC encoder (object type 2) with ADTS headers. On failure the
// encoder is closed again and the handle is null, so the caller has nothing to release.
bool OpenFdk(AencChn* c) {
  if (aacEncOpen(&c->fdk, 0, 1) != AACENC_OK) return false;
  bool ok = aacEncoder_SetParam(c->fdk, AACENC_AOT, 2) == AACENC_OK &&
            aacEncoder_SetParam(c->fdk, AACENC_SAMPLERATE, c->aac.enSmpRate) == AACENC_OK &&
            aacEncoder_SetParam(c->fdk, AACENC_CHANNELMODE, MODE_1) == AACENC_OK &&
            aacEncoder_SetParam(c->fdk, AACENC_BITRATE, c->aac.enBitRate) == AACENC_OK &&
            aacEncoder_SetParam(c->fdk, AACENC_TRANSMUX, TT_MP4_ADTS) == AACENC_OK &&
            aacEncEncode(c->fdk, nullptr, nullptr, nullptr, nullptr) == AACENC_OK;
  AACENC_InfoStruct info{};
  // Callers must feed exactly this many samples per encode call, so the encoder's own figure is
  // used.
  if (ok && aacEncInfo(c->fdk, &info) == AACENC_OK) c->frameLen = info.frameLength;
  if (!ok) {
    aacEncClose(&c->fdk);
    c->fdk = nullptr;
  }
  return ok;
}

// Encodes one frame of frameLen samples; appends an ADTS frame when the
// encoder gives one.
void EncodeAac(AencChn* c, int16_t* pcm, uint64_t ts) {
  // An AAC frame takes at most 6144 bits, or 768 bytes, per channel, so a mono frame with its ADTS
  // header fits well.
  uint8_t out[2048];
  void* inPtr = pcm;
  // Buffer sizes are in bytes and element sizes are bytes per element: 1024 samples of 16 bits
  // make 2048 bytes.
  INT inId = IN_AUDIO_DATA, inSize = static_cast<INT>(c->frameLen * 2), inElem = 2;
  void* outPtr = out;
  INT outId = OUT_BITSTREAM_DATA, outSize = sizeof out, outElem = 1;
  AACENC_BufDesc inBuf{1, &inPtr, &inId, &inSize, &inElem};
  AACENC_BufDesc outBuf{1, &outPtr, &outId, &outSize, &outElem};
  AACENC_InArgs inArgs{static_cast<INT>(c->frameLen), 0};
  AACENC_OutArgs outArgs{};
  // A call that yields no bytes queues nothing and uses no sequence number.
  if (aacEncEncode(c->fdk, &inBuf, &outBuf, &inArgs, &outArgs) != AACENC_OK || outArgs.numOutBytes <= 0) return;
  AencFrame f;
  f.data.assign(out, out + outArgs.numOutBytes);
  f.ts = ts;
  f.seq = c->seq++;
  if (c->q.size() >= c->attr.u32BufSize) {
    PLAT_BoardLog("audio encoder: frame %u overwritten unread", c->q.front().seq);
    c->q.pop_front();
  }
  c->q.push_back(std::move(f));
  // Only the descriptor is signalled here; HI_MPI_AENC_SendFrame wakes the blocked readers once,
  // after its last frame.
  uint64_t one = 1;
  ssize_t w = write(c->efd, &one, sizeof one);
  (void)w;
}

// One read takes an eventfd's whole count back to zero, however many frames were signalled. The
// descriptors are non-blocking, so reading one that is already at zero returns at once.
void DrainFd(int fd) {
  uint64_t v;
  ssize_t r = read(fd, &v, sizeof v);
  (void)r;
}

// Shared check for input and output; `mod` only decides which module the error code names. It
// accepts 16-bit mono at the listed rates, 2 to 50 frames of 80 to 2048 points, and 1 or 2
// channels.
HI_S32 CheckAio(const AIO_ATTR_S* attr, HI_U32 mod) {
  if (!attr) return Err(mod, EN_ERR_NULL_PTR);
  static const HI_U32 kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  bool rateOk = false;
  for (HI_U32 r : kRates) rateOk = rateOk || attr->enSamplerate == r;
  if (!rateOk || attr->enBitwidth != AUDIO_BIT_WIDTH_16 || attr->enSoundmode != AUDIO_SOUND_MODE_MONO ||
      attr->u32FrmNum < 2 || attr->u32FrmNum > 50 || attr->u32PtNumPerFrm < 80 || attr->u32PtNumPerFrm > 2048 ||
      attr->u32ChnCnt < 1 || attr->u32ChnCnt > 2)
    return Err(mod, EN_ERR_ILLEGAL_PARAM);
  return HI_SUCCESS;
}

// "/dev/acodec" model.
bool s_acodecFault = false;
// How many of the next audio input reads still have to fail; HI_MPI_AI_GetFrame counts it down.
uint32_t s_aiReadFaults = 0;
// Outlives ResetAudio, as does the fault flag above.
MPP_SIM_ACODEC_STATE s_acodec{0, 0, 0};

}  // namespace

// Both threads are joined before Lock() is taken, because they need it to end. After that nothing
// else fills the queues, and descriptors and encoders can be released.
void ResetAudio() {
  StopAiSource();
  StopAo();
  std::lock_guard<std::mutex> lock(Lock());
  if (s_ai.efd >= 0) close(s_ai.efd);
  s_ai.efd = -1;
  s_ai.q.clear();
  s_ai.enabled = s_ai.chnEnabled = s_ai.attrSet = false;
  s_ai.stop = false;
  s_ao.q.clear();
  s_ao.enabled = s_ao.chnEnabled = s_ao.attrSet = false;
  s_ao.stop = false;
  // Closes each encoder before its channel is freed, as the channel itself has no destructor that
  // would do it.
  for (auto& c : s_aenc) {
    if (!c) continue;
    if (c->fdk) aacEncClose(&c->fdk);
    if (c->efd >= 0) close(c->efd);
    c.reset();
  }
  s_registered.clear();
  s_handles.clear();
  s_aoOverflows = 0;
  s_aiReadFaults = 0;
}

}  // namespace mppsim

using namespace mppsim;

// ---- AI ----

HI_S32 HI_MPI_AI_SetPubAttr(AUDIO_DEV dev, const AIO_ATTR_S* attr) {
  if (dev != 0) return Err(HI_ID_AI, EN_ERR_INVALID_DEVID);
  HI_S32 r = CheckAio(attr, HI_ID_AI);
  if (r != HI_SUCCESS) return r;
  std::lock_guard<std::mutex> lock(Lock());
  // The attributes are fixed while the device runs, since AiLoop derives its schedule and frame
  // size from them.
  if (s_ai.enabled) return Err(HI_ID_AI, EN_ERR_NOT_PERM);
  s_ai.attr = *attr;
  s_ai.attrSet = true;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_AI_GetPubAttr(AUDIO_DEV dev, AIO_ATTR_S* attr) {
  if (dev != 0) return Err(HI_ID_AI, EN_ERR_INVALID_DEVID);
  if (!attr) return Err(HI_ID_AI, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  if (!s_ai.attrSet) return Err(HI_ID_AI, EN_ERR_NOT_CONFIG);
  *attr = s_ai.attr;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_AI_Enable(AUDIO_DEV dev) {
  if (dev != 0) return Err(HI_ID_AI, EN_ERR_INVALID_DEVID);
  std::lock_guard<std::mutex> lock(Lock());
  if (!s_ai.attrSet) return Err(HI_ID_AI, EN_ERR_NOT_CONFIG);
  // Enabling twice is harmless and must not reach the thread start: assigning to a std::thread
  // that is still running ends the process.
  if (s_ai.enabled) return HI_SUCCESS;
  s_ai.enabled = true;
  s_ai.stop = false;
  if (s_ai.efd < 0) s_ai.efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Lock() is still held here, so the new thread waits at its first step until this call returns.
  s_ai.source = std::thread(AiLoop);
  return HI_SUCCESS;
}

HI_S32 HI_MPI_AI_Disable(AUDIO_DEV dev) {
  if (dev != 0) return Err(HI_ID_AI, EN_ERR_INVALID_DEVID);
  // Comes before Lock(), which the thread needs to finish. The join also leaves `source` ready to
  // be assigned by the next enable.
  StopAiSource();
  std::lock_guard<std::mutex> lock(Lock());
  s_ai.enabled = s_ai.chnEnabled = false;
  s_ai.stop = false;
  // Frees the samples of frames a reader still holds, so pointers from HI_MPI_AI_GetFrame are not
  // to be used after this.
  s_ai.q.clear();
  if (s_ai.efd >= 0) DrainFd(s_ai.efd);
  return HI_SUCCESS;
}

HI_S32 HI_MPI_AI_EnableChn(AUDIO_DEV dev, HI_S32 chn) {
  if (dev != 0) return Err(HI_ID_AI, EN_ERR_INVALID_DEVID);
  if (chn != 0) return Err(HI_ID_AI, EN_ERR_INVALID_CHNID);
  std::lock_guard<std::mutex> lock(Lock());
  if (!s_ai.enabled) return Err(HI_ID_AI, EN_ERR_NOT_PERM);
  s_ai.chnEnabled = true;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_AI_DisableChn(AUDIO_DEV dev, HI_S32 chn) {
  if (dev != 0) return Err(HI_ID_AI, EN_ERR_INVALID_DEVID);
  if (chn != 0) return Err(HI_ID_AI, EN_ERR_INVALID_CHNID);
  std::lock_guard<std::mutex> lock(Lock());
  s_ai.chnEnabled = false;
  // The capture thread keeps its pace while the channel is off; frames are just no longer queued.
  // As with disabling the device, buffers still held are freed.
  s_ai.q.clear();
  if (s_ai.efd >= 0) DrainFd(s_ai.efd);
  return HI_SUCCESS;
}

HI_S32 HI_MPI_AI_EnableReSmp(AUDIO_DEV dev, HI_S32 chn, AUDIO_SAMPLE_RATE_E) {
  if (dev != 0) return Err(HI_ID_AI, EN_ERR_INVALID_DEVID);
  if (chn != 0) return Err(HI_ID_AI, EN_ERR_INVALID_CHNID);
  std::lock_guard<std::mutex> lock(Lock());
  s_ai.resample = true;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_AI_DisableReSmp(AUDIO_DEV dev, HI_S32 chn) {
  if (dev != 0) return Err(HI_ID_AI, EN_ERR_INVALID_DEVID);
  if (chn != 0) return Err(HI_ID_AI, EN_ERR_INVALID_CHNID);
  std::lock_guard<std::mutex> lock(Lock());
  s_ai.resample = false;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_AI_SetVqeAttr(AUDIO_DEV dev, HI_S32 chn, AUDIO_DEV, HI_S32, const AI_VQE_CONFIG_S* vqe) {
  if (dev != 0) return Err(HI_ID_AI, EN_ERR_INVALID_DEVID);
  if (chn != 0) return Err(HI_ID_AI, EN_ERR_INVALID_CHNID);
  if (!vqe) return Err(HI_ID_AI, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  // The voice processing has to run at the device's own rate and frame size: with 16000 Hz and
  // 1024 points set, a configuration for 8000 Hz is refused.
  if (vqe->s32WorkSampleRate != static_cast<HI_S32>(s_ai.attr.enSamplerate) ||
      vqe->s32FrameSample != static_cast<HI_S32>(s_ai.attr.u32PtNumPerFrm))
    return Err(HI_ID_AI, EN_ERR_ILLEGAL_PARAM);
  s_ai.vqeCfg = *vqe;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_AI_EnableVqe(AUDIO_DEV dev, HI_S32 chn) {
  if (dev != 0) return Err(HI_ID_AI, EN_ERR_INVALID_DEVID);
  if (chn != 0) return Err(HI_ID_AI, EN_ERR_INVALID_CHNID);
  std::lock_guard<std::mutex> lock(Lock());
  s_ai.vqe = true;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_AI_DisableVqe(AUDIO_DEV dev, HI_S32 chn) {
  if (dev != 0) return Err(HI_ID_AI, EN_ERR_INVALID_DEVID);
  if (chn != 0) return Err(HI_ID_AI, EN_ERR_INVALID_CHNID);
  std::lock_guard<std::mutex> lock(Lock());
  s_ai.vqe = false;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_AI_GetChnParam(AUDIO_DEV dev, HI_S32 chn, AI_CHN_PARAM_S* param) {
  if (dev != 0) return Err(HI_ID_AI, EN_ERR_INVALID_DEVID);
  if (chn != 0) return Err(HI_ID_AI, EN_ERR_INVALID_CHNID);
  if (!param) return Err(HI_ID_AI, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  *param = s_ai.param;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_AI_SetChnParam(AUDIO_DEV dev, HI_S32 chn, const AI_CHN_PARAM_S* param) {
  if (dev != 0) return Err(HI_ID_AI, EN_ERR_INVALID_DEVID);
  if (chn != 0) return Err(HI_ID_AI, EN_ERR_INVALID_CHNID);
  if (!param) return Err(HI_ID_AI, EN_ERR_NULL_PTR);
  // The depth is the number of unread frames kept, up to 30. With 0 no frames are delivered and
  // HI_MPI_AI_GetFrame reports the channel as not configured.
  if (param->u32UsrFrmDepth > 30) return Err(HI_ID_AI, EN_ERR_ILLEGAL_PARAM);
  std::lock_guard<std::mutex> lock(Lock());
  s_ai.param = *param;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_AI_GetFd(AUDIO_DEV dev, HI_S32 chn) {
  if (dev != 0) return Err(HI_ID_AI, EN_ERR_INVALID_DEVID);
  if (chn != 0) return Err(HI_ID_AI, EN_ERR_INVALID_CHNID);
  std::lock_guard<std::mutex> lock(Lock());
  // The descriptor still belongs to the device. It is for polling; a caller must not close it.
  if (!s_ai.chnEnabled || s_ai.efd < 0) return Err(HI_ID_AI, EN_ERR_NOT_PERM);
  return s_ai.efd;
}

// Hands out the oldest unread frame without copying it. A negative timeout waits without limit, 0
// does not wait and a positive one is in milliseconds. Each frame obtained has to go back through
// HI_MPI_AI_ReleaseFrame.
HI_S32 HI_MPI_AI_GetFrame(AUDIO_DEV dev, HI_S32 chn, AUDIO_FRAME_S* frame, AEC_FRAME_S* aec, HI_S32 timeoutMs) {
  if (dev != 0) return Err(HI_ID_AI, EN_ERR_INVALID_DEVID);
  if (chn != 0) return Err(HI_ID_AI, EN_ERR_INVALID_CHNID);
  if (!frame) return Err(HI_ID_AI, EN_ERR_NULL_PTR);
  std::unique_lock<std::mutex> lock(Lock());
  if (!s_ai.chnEnabled) return Err(HI_ID_AI, EN_ERR_NOT_PERM);
  if (s_ai.param.u32UsrFrmDepth == 0) return Err(HI_ID_AI, EN_ERR_NOT_CONFIG);
  auto waiting = [] {
    for (const AiFrame& f : s_ai.q)
      if (!f.taken) return true;
    // A disabled channel also satisfies the wait. Its queue has been cleared then, so the call
    // ends with the empty-buffer error.
    return !s_ai.chnEnabled;
  };
  if (timeoutMs < 0) FrameCv().wait(lock, waiting);
  else if (timeoutMs > 0) FrameCv().wait_for(lock, std::chrono::milliseconds(timeoutMs), waiting);
  AiFrame* f = nullptr;
  // Unread frames besides the one found; 0 means that this call takes the last.
  size_t left = 0;
  for (AiFrame& x : s_ai.q)
    if (!x.taken) {
      if (!f) f = &x;
      else ++left;
    }
  if (!f) return Err(HI_ID_AI, EN_ERR_BUF_EMPTY);
  // A simulated read failure uses up the frame: it is removed, so the next read gets the following
  // one and the sequence shows a gap.
  if (s_aiReadFaults > 0) {
    s_aiReadFaults--;
    for (auto it = s_ai.q.begin(); it != s_ai.q.end(); ++it)
      if (&*it == f) {
        s_ai.q.erase(it);
        break;
      }
    if (left == 0) DrainFd(s_ai.efd);
    return Err(HI_ID_AI, EN_ERR_BUSY);
  }
  f->taken = true;
  // The descriptor stays readable until the last unread frame is taken. With three waiting, the
  // first two reads leave it signalled and the third clears it.
  if (left == 0) DrainFd(s_ai.efd);
  std::memset(frame, 0, sizeof *frame);
  frame->enBitwidth = AUDIO_BIT_WIDTH_16;
  frame->enSoundmode = AUDIO_SOUND_MODE_MONO;
  // Points into the vector's own storage, which stays put when the queue moves its elements as
  // others are added or removed.
  frame->pVirAddr[0] = f->pcm.data();
  frame->u64TimeStamp = f->ts;
  frame->u32Seq = f->seq;
  frame->u32Len = static_cast<HI_U32>(f->pcm.size() * 2);
  if (aec) std::memset(aec, 0, sizeof *aec);
  return HI_SUCCESS;
}

HI_S32 HI_MPI_AI_ReleaseFrame(AUDIO_DEV dev, HI_S32 chn, const AUDIO_FRAME_S* frame, const AEC_FRAME_S*) {
  if (dev != 0) return Err(HI_ID_AI, EN_ERR_INVALID_DEVID);
  if (chn != 0) return Err(HI_ID_AI, EN_ERR_INVALID_CHNID);
  if (!frame) return Err(HI_ID_AI, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  // A frame is recognised by its sequence number, not its address, and has to be one handed out.
  // Releasing it twice, or after the queue was cleared, gives the illegal-parameter error.
  for (auto it = s_ai.q.begin(); it != s_ai.q.end(); ++it)
    if (it->taken && it->seq == frame->u32Seq) {
      s_ai.q.erase(it);
      return HI_SUCCESS;
    }
  return Err(HI_ID_AI, EN_ERR_ILLEGAL_PARAM);
}

// ---- AO ----

HI_S32 HI_MPI_AO_SetPubAttr(AUDIO_DEV dev, const AIO_ATTR_S* attr) {
  if (dev != 0) return Err(HI_ID_AO, EN_ERR_INVALID_DEVID);
  HI_S32 r = CheckAio(attr, HI_ID_AO);
  if (r != HI_SUCCESS) return r;
  std::lock_guard<std::mutex> lock(Lock());
  if (s_ao.enabled) return Err(HI_ID_AO, EN_ERR_NOT_PERM);
  s_ao.attr = *attr;
  s_ao.attrSet = true;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_AO_Enable(AUDIO_DEV dev) {
  if (dev != 0) return Err(HI_ID_AO, EN_ERR_INVALID_DEVID);
  std::lock_guard<std::mutex> lock(Lock());
  if (!s_ao.attrSet) return Err(HI_ID_AO, EN_ERR_NOT_CONFIG);
  // As for the input, a second enable must not assign over the running player thread.
  if (s_ao.enabled) return HI_SUCCESS;
  s_ao.enabled = true;
  s_ao.stop = false;
  s_ao.player = std::thread(AoLoop);
  return HI_SUCCESS;
}

HI_S32 HI_MPI_AO_Disable(AUDIO_DEV dev) {
  if (dev != 0) return Err(HI_ID_AO, EN_ERR_INVALID_DEVID);
  // Waits for the frame being played to end; the frames still queued are discarded below.
  StopAo();
  std::lock_guard<std::mutex> lock(Lock());
  s_ao.enabled = s_ao.chnEnabled = false;
  s_ao.stop = false;
  s_ao.q.clear();
  return HI_SUCCESS;
}

HI_S32 HI_MPI_AO_EnableChn(AUDIO_DEV dev, HI_S32 chn) {
  if (dev != 0) return Err(HI_ID_AO, EN_ERR_INVALID_DEVID);
  if (chn != 0) return Err(HI_ID_AO, EN_ERR_INVALID_CHNID);
  std::lock_guard<std::mutex> lock(Lock());
  if (!s_ao.enabled) return Err(HI_ID_AO, EN_ERR_NOT_PERM);
  s_ao.chnEnabled = true;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_AO_DisableChn(AUDIO_DEV dev, HI_S32 chn) {
  if (dev != 0) return Err(HI_ID_AO, EN_ERR_INVALID_DEVID);
  if (chn != 0) return Err(HI_ID_AO, EN_ERR_INVALID_CHNID);
  std::lock_guard<std::mutex> lock(Lock());
  // Only new frames are refused from here on: the player does not look at this flag and plays what
  // is already queued.
  s_ao.chnEnabled = false;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_AO_EnableReSmp(AUDIO_DEV dev, HI_S32 chn, AUDIO_SAMPLE_RATE_E) {
  if (dev != 0) return Err(HI_ID_AO, EN_ERR_INVALID_DEVID);
  return chn == 0 ? HI_SUCCESS : Err(HI_ID_AO, EN_ERR_INVALID_CHNID);
}

HI_S32 HI_MPI_AO_DisableReSmp(AUDIO_DEV dev, HI_S32 chn) {
  if (dev != 0) return Err(HI_ID_AO, EN_ERR_INVALID_DEVID);
  return chn == 0 ? HI_SUCCESS : Err(HI_ID_AO, EN_ERR_INVALID_CHNID);
}

HI_S32 HI_MPI_AO_SendFrame(AUDIO_DEV dev, HI_S32 chn, const AUDIO_FRAME_S* frame, HI_S32 timeoutMs) {
  if (dev != 0) return Err(HI_ID_AO, EN_ERR_INVALID_DEVID);
  if (chn != 0) return Err(HI_ID_AO, EN_ERR_INVALID_CHNID);
  if (!frame || !frame->pVirAddr[0]) return Err(HI_ID_AO, EN_ERR_NULL_PTR);
  if (frame->u32Len == 0 || frame->u32Len > 65536) return Err(HI_ID_AO, EN_ERR_ILLEGAL_PARAM);
  std::unique_lock<std::mutex> lock(Lock());
  if (!s_ao.chnEnabled) return Err(HI_ID_AO, EN_ERR_NOT_PERM);
  // A disabled channel also counts as a reason to stop waiting, and is told apart after the wait.
  auto room = [] { return s_ao.q.size() < s_ao.attr.u32FrmNum || !s_ao.chnEnabled; };
  if (timeoutMs < 0) s_ao.cv.wait(lock, room);
  else if (timeoutMs > 0) s_ao.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), room);
  // Lock() was released during the wait, so the channel may have been disabled meanwhile.
  if (!s_ao.chnEnabled) return Err(HI_ID_AO, EN_ERR_NOT_PERM);
  // Reached with a full queue after a timeout, or at once when the timeout is 0. The frame is not
  // queued and the refusal is counted.
  if (s_ao.q.size() >= s_ao.attr.u32FrmNum) {
    s_aoOverflows++;
    return Err(HI_ID_AO, EN_ERR_BUF_FULL);
  }
  const auto* p = static_cast<const uint8_t*>(frame->pVirAddr[0]);
  // The bytes are copied, so the caller may reuse or release its frame as soon as this returns.
  s_ao.q.emplace_back(p, p + frame->u32Len);
  s_ao.cv.notify_all();
  return HI_SUCCESS;
}

// ---- AENC ----

HI_S32 HI_MPI_AENC_RegeisterEncoder(HI_S32* handle, const AENC_ENCODER_S* encoder) {
  if (!handle || !encoder) return Err(HI_ID_AENC, EN_ERR_NULL_PTR);
  if (encoder->enType != PT_AAC && encoder->enType != PT_AACLC) return Err(HI_ID_AENC, EN_ERR_NOT_SUPPORT);
  std::lock_guard<std::mutex> lock(Lock());
  // Each payload type can be registered once; channels of that type can be created only while it
  // is.
  if (s_registered.count(encoder->enType)) return Err(HI_ID_AENC, EN_ERR_EXIST);
  s_registered.insert(encoder->enType);
  *handle = s_nextHandle++;
  s_handles[*handle] = encoder->enType;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_AENC_UnRegisterEncoder(HI_S32 handle) {
  std::lock_guard<std::mutex> lock(Lock());
  auto it = s_handles.find(handle);
  if (it == s_handles.end()) return Err(HI_ID_AENC, EN_ERR_UNEXIST);
  // Stops new channels of this type; those already open keep their encoder and go on working.
  s_registered.erase(it->second);
  s_handles.erase(it);
  return HI_SUCCESS;
}

HI_S32 HI_MPI_AENC_CreateChn(HI_S32 chn, const AENC_CHN_ATTR_S* attr) {
  if (chn < 0 || chn >= kAencMaxChn) return Err(HI_ID_AENC, EN_ERR_INVALID_CHNID);
  if (!attr || !attr->pValue) return Err(HI_ID_AENC, EN_ERR_NULL_PTR);
  const auto* aac = static_cast<const AENC_ATTR_AAC_S*>(attr->pValue);
  // One input frame is 1024 points. The queue holds 2 to 50 encoded frames and the bit rate lies
  // between 8000 and 320000.
  if (attr->u32PtNumPerFrm != 1024 || attr->u32BufSize < 2 || attr->u32BufSize > 50 || aac->enBitRate < 8000 ||
      aac->enBitRate > 320000 || aac->enSoundMode != AUDIO_SOUND_MODE_MONO || aac->enTransType != 0)
    return Err(HI_ID_AENC, EN_ERR_ILLEGAL_PARAM);
  std::lock_guard<std::mutex> lock(Lock());
  if (!s_registered.count(attr->enType)) return Err(HI_ID_AENC, EN_ERR_NOT_SUPPORT);
  if (s_aenc[chn]) return Err(HI_ID_AENC, EN_ERR_EXIST);
  auto c = std::make_unique<AencChn>();
  c->attr = *attr;
  // A copy of its own, since the structure behind pValue belongs to the caller. Later calls read
  // the settings from here.
  c->aac = *aac;
  // The encoder may still refuse a combination that passed the range checks. The new channel is
  // then dropped and the slot stays empty.
  if (!OpenFdk(c.get())) return Err(HI_ID_AENC, EN_ERR_ILLEGAL_PARAM);
  c->efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  s_aenc[chn] = std::move(c);
  return HI_SUCCESS;
}

HI_S32 HI_MPI_AENC_DestroyChn(HI_S32 chn) {
  if (chn < 0 || chn >= kAencMaxChn) return Err(HI_ID_AENC, EN_ERR_INVALID_CHNID);
  std::lock_guard<std::mutex> lock(Lock());
  if (!s_aenc[chn]) return Err(HI_ID_AENC, EN_ERR_UNEXIST);
  aacEncClose(&s_aenc[chn]->fdk);
  close(s_aenc[chn]->efd);
  // Frees all encoded data, including streams still held. A reader waiting in
  // HI_MPI_AENC_GetStream notices the change by comparing the slot's pointer.
  s_aenc[chn].reset();
  return HI_SUCCESS;
}

HI_S32 HI_MPI_AENC_SendFrame(HI_S32 chn, const AUDIO_FRAME_S* frame, const AEC_FRAME_S*) {
  if (chn < 0 || chn >= kAencMaxChn) return Err(HI_ID_AENC, EN_ERR_INVALID_CHNID);
  if (!frame || !frame->pVirAddr[0]) return Err(HI_ID_AENC, EN_ERR_NULL_PTR);
  // An odd byte count would cut a 16-bit sample in half.
  if (frame->u32Len & 1) return Err(HI_ID_AENC, EN_ERR_ILLEGAL_PARAM);
  std::lock_guard<std::mutex> lock(Lock());
  if (!s_aenc[chn]) return Err(HI_ID_AENC, EN_ERR_UNEXIST);
  AencChn* c = s_aenc[chn].get();
  const auto* s = static_cast<const int16_t*>(frame->pVirAddr[0]);
  const size_t n = frame->u32Len / 2;
  const uint64_t rate = c->aac.enSmpRate != 0 ? static_cast<uint64_t>(c->aac.enSmpRate) : 16000u;
  // Only an empty buffer takes the input's time directly; otherwise the first pending sample came
  // with an earlier frame and keeps its time.
  if (c->pending.empty()) c->pendingTs = frame->u64TimeStamp;
  c->pending.insert(c->pending.end(), s, s + n);
  // One input frame may complete no encoded frame, one or several. The rest stays in `pending` for
  // the next call.
  while (c->pending.size() >= c->frameLen) {
    EncodeAac(c, c->pending.data(), c->pendingTs);
    c->pending.erase(c->pending.begin(), c->pending.begin() + c->frameLen);
    // An encoded frame is stamped with the time of its first sample: the
    // leftover starts that many samples into this input frame (or, for
    // input frames shorter than one encoded frame, one frame later).
    if (c->pending.size() <= n) {
      // Example at 16000 Hz with 1024-sample encoded frames: 1600 samples stamped T give a frame
      // stamped T and leave 576. The leftover starts 1024 samples in, so its time is T + 64000
      // microseconds.
      c->pendingTs = frame->u64TimeStamp + (n - c->pending.size()) * 1000000u / rate;
    } else {
      c->pendingTs += uint64_t(c->frameLen) * 1000000u / rate;
    }
  }
  FrameCv().notify_all();
  return HI_SUCCESS;
}

HI_S32 HI_MPI_AENC_GetFd(HI_S32 chn) {
  if (chn < 0 || chn >= kAencMaxChn) return Err(HI_ID_AENC, EN_ERR_INVALID_CHNID);
  std::lock_guard<std::mutex> lock(Lock());
  if (!s_aenc[chn]) return Err(HI_ID_AENC, EN_ERR_UNEXIST);
  // For polling only; it remains the channel's and is closed when the channel is destroyed.
  return s_aenc[chn]->efd;
}

HI_S32 HI_MPI_AENC_GetStream(HI_S32 chn, AUDIO_STREAM_S* stream, HI_S32 timeoutMs) {
  if (chn < 0 || chn >= kAencMaxChn) return Err(HI_ID_AENC, EN_ERR_INVALID_CHNID);
  if (!stream) return Err(HI_ID_AENC, EN_ERR_NULL_PTR);
  std::unique_lock<std::mutex> lock(Lock());
  if (!s_aenc[chn]) return Err(HI_ID_AENC, EN_ERR_UNEXIST);
  AencChn* c = s_aenc[chn].get();
  auto ready = [&] {
    // The channel can be destroyed while this waits with Lock() released. The pointer is compared
    // before `c` is used, so a freed channel is not read.
    if (s_aenc[chn].get() != c) return true;
    for (const AencFrame& f : c->q)
      if (!f.taken) return true;
    return false;
  };
  if (timeoutMs < 0) FrameCv().wait(lock, ready);
  else if (timeoutMs > 0) FrameCv().wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  if (s_aenc[chn].get() != c) return Err(HI_ID_AENC, EN_ERR_UNEXIST);
  AencFrame* f = nullptr;
  size_t left = 0;
  for (AencFrame& x : c->q)
    if (!x.taken) {
      if (!f) f = &x;
      else ++left;
    }
  if (!f) return Err(HI_ID_AENC, EN_ERR_BUF_EMPTY);
  f->taken = true;
  // As on the input side, the descriptor is cleared only when no unread stream is left.
  if (left == 0) DrainFd(c->efd);
  std::memset(stream, 0, sizeof *stream);
  // Refers to the queued frame's own bytes; they are to be used until HI_MPI_AENC_ReleaseStream
  // and no longer.
  stream->pStream = f->data.data();
  stream->u32Len = static_cast<HI_U32>(f->data.size());
  stream->u64TimeStamp = f->ts;
  stream->u32Seq = f->seq;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_AENC_ReleaseStream(HI_S32 chn, const AUDIO_STREAM_S* stream) {
  if (chn < 0 || chn >= kAencMaxChn) return Err(HI_ID_AENC, EN_ERR_INVALID_CHNID);
  if (!stream) return Err(HI_ID_AENC, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  if (!s_aenc[chn]) return Err(HI_ID_AENC, EN_ERR_UNEXIST);
  auto& q = s_aenc[chn]->q;
  // Matches a stream that was handed out by its sequence number; an unread or unknown one is
  // refused.
  for (auto it = q.begin(); it != q.end(); ++it)
    if (it->taken && it->seq == stream->u32Seq) {
      q.erase(it);
      return HI_SUCCESS;
    }
  return Err(HI_ID_AENC, EN_ERR_ILLEGAL_PARAM);
}

// ---- "/dev/acodec" ----

int ACODEC_Open() {
  std::lock_guard<std::mutex> lock(Lock());
  // A simulated missing device: opening fails as it would without the device node, with errno set
  // for the caller.
  if (s_acodecFault) {
    errno = ENODEV;
    return -1;
  }
  return eventfd(0, EFD_CLOEXEC);  // a descriptor the caller owns and closes
}

int ACODEC_Ioctl(int fd, unsigned long request, void* arg) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  std::lock_guard<std::mutex> lock(Lock());
  switch (request) {
    // Counts the reset; the rate code and the volume keep their values.
    case ACODEC_SOFT_RESET_CTRL: s_acodec.resets++; return 0;
    case ACODEC_SET_I2S1_FS: {
      if (!arg) break;
      uint32_t code = *static_cast<uint32_t*>(arg);
      // Other codes leave the state unchanged and end in EINVAL, as do a null argument and an
      // unknown request.
      if (code < 24 || code > 26) break;
      s_acodec.sampleRateCode = code;
      return 0;
    }
    case ACODEC_SET_MIXER_MIC: {
      if (!arg) break;
      uint32_t vol = *static_cast<uint32_t*>(arg);
      // The volume is a 7-bit value, 0 to 127.
      if (vol > 0x7F) break;
      s_acodec.micVolume = vol;
      return 0;
    }
    default: break;
  }
  errno = EINVAL;
  return -1;
}

int ACODEC_Close(int fd) { return close(fd); }

// ---- simulation controls ----

int MPP_SIM_SetMicSource(const std::string& spec) {
  MicSource next;
  std::string word = spec.substr(0, spec.find(' '));
  std::string rest = spec.find(' ') == std::string::npos ? "" : spec.substr(spec.find(' ') + 1);
  if (word == "silence") {
    next.kind = MicSource::kSilence;
  } else if (word == "noise") {
    next.kind = MicSource::kNoise;
  } else if (word == "tone") {
    char* end = nullptr;
    // "tone" alone means 1000 Hz, "tone 440" means 440 Hz.
    double hz = rest.empty() ? 1000.0 : std::strtod(rest.c_str(), &end);
    // Text after the number is rejected, so "440x" fails. 8000 Hz is half of a 16000 Hz sampling
    // rate, the highest tone that rate can carry.
    if ((!rest.empty() && *end) || hz <= 0 || hz > 8000) return -1;
    next.kind = MicSource::kTone;
    next.freq = hz;
  } else if (word == "wav") {
    // The file is read and converted to 16000 Hz before s_micMu is taken, so slow storage does not
    // hold up the capture thread.
    if (rest.empty() || !LoadWav(rest, 16000, &next.wav)) return -1;
    next.kind = MicSource::kWav;
  } else {
    return -1;
  }
  std::lock_guard<std::mutex> lock(s_micMu);
  // Replaces the whole state: phase, noise sequence and file position start afresh.
  s_mic = std::move(next);
  return 0;
}

std::vector<uint8_t> MPP_SIM_GetSpeakerCapture() {
  // Returns a copy, taken under the lock because the player may be appending at the same time.
  std::lock_guard<std::mutex> lock(s_capMu);
  return s_capture;
}

void MPP_SIM_ClearSpeakerCapture() {
  std::lock_guard<std::mutex> lock(s_capMu);
  s_capture.clear();
}

uint32_t MPP_SIM_GetAoOverflows() {
  std::lock_guard<std::mutex> lock(Lock());
  return s_aoOverflows;
}

void MPP_SIM_FailAudioReads(uint32_t count) {
  std::lock_guard<std::mutex> lock(Lock());
  // Sets the number of failing reads and does not add to it; 0 cancels those outstanding.
  s_aiReadFaults = count;
}

void MPP_SIM_SetAcodecFault(bool fail) {
  std::lock_guard<std::mutex> lock(Lock());
  // Stays in force until it is set to false. It affects opening only, so descriptors already open
  // keep working.
  s_acodecFault = fail;
}

MPP_SIM_ACODEC_STATE MPP_SIM_GetAcodecState() {
  std::lock_guard<std::mutex> lock(Lock());
  return s_acodec;
}
