// camapp-board media subcommands. They write the board's state files, which
// the simulated media platform of a running camapp reads once a second, and
// read the speaker's log.
//
//   scene PATTERN [BRIGHTNESS]   bars | gradient | flat | checker, 0..255 (128)
//   mic wav FILE | tone HZ | noise | silence
//   speaker [OUTFILE]            what the speaker played (S16LE 16 kHz mono)
//   speaker clear
//   venc-stall SECONDS           hold the encoders (no frames) for a while
//   venc-capture CHN FRAMES      save an encoder channel's next frames
//                                (board/log/venc<CHN>.h264, from an IDR)
//   sensor on|off                the image sensor's power line
//   picture full|small           the H.264 channels' picture size (small: a
//                                quarter of each side, for tests that never
//                                look at it)
#include "platform/tools/board_media.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/board_files.h"
#include "platform/mpp/mpp_sim.h"

namespace {

using Args = std::vector<std::string>;

bool ParseInt(const std::string& s, int lo, int hi, int* out) {
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

int CmdScene(const Args& a) {
  if (a.empty() || a.size() > 2) return 2;
  int pattern = MPP_SIM_PatternByName(a[0]);
  int brightness = 128;
  if (pattern < 0 || (a.size() == 2 && !ParseInt(a[1], 0, 255, &brightness))) return 2;
  if (MPP_SIM_WriteSceneFile(pattern, brightness) != 0) {
    std::fprintf(stderr, "camapp-board: cannot write the scene\n");
    return 1;
  }
  std::printf("scene %s, brightness %d\n", a[0].c_str(), brightness);
  return 0;
}

int CmdMic(const Args& a) {
  if (a.empty() || a.size() > 2) return 2;
  std::string spec = a[0];
  if (a[0] == "wav") {
    if (a.size() != 2) return 2;
    char full[PATH_MAX];
    if (!realpath(a[1].c_str(), full)) {
      std::fprintf(stderr, "camapp-board: no such file '%s'\n", a[1].c_str());
      return 1;
    }
    spec += " " + std::string(full);
  } else if (a.size() == 2) {
    spec += " " + a[1];
  }
  // Check the source here too, so a bad file is reported to the user.
  if (MPP_SIM_SetMicSource(spec) != 0) {
    std::fprintf(stderr, "camapp-board: bad microphone source '%s' (a PCM WAV, tone HZ, noise or silence)\n",
                 spec.c_str());
    return 1;
  }
  if (MPP_SIM_WriteMicFile(spec) != 0) {
    std::fprintf(stderr, "camapp-board: cannot write the microphone source\n");
    return 1;
  }
  return 0;
}

int CmdSpeaker(const Args& a) {
  if (a.size() > 1) return 2;
  std::string log = PLAT_LogFile("speaker.pcm");
  if (a.size() == 1 && a[0] == "clear") {
    unlink(log.c_str());
    return 0;
  }
  std::string pcm;
  PLAT_ReadFile(log, &pcm);  // nothing played yet: empty
  if (a.empty()) {
    std::printf("%zu bytes (%.2f s at 16 kHz mono) in %s\n", pcm.size(), pcm.size() / 32000.0, log.c_str());
    return 0;
  }
  FILE* out = std::fopen(a[0].c_str(), "wb");
  if (!out) {
    std::fprintf(stderr, "camapp-board: cannot write '%s'\n", a[0].c_str());
    return 1;
  }
  size_t n = std::fwrite(pcm.data(), 1, pcm.size(), out);
  std::fclose(out);
  return n == pcm.size() ? 0 : 1;
}

int CmdVencStall(const Args& a) {
  int seconds = 0;
  if (a.size() != 1 || !ParseInt(a[0], 1, 3600, &seconds)) return 2;
  if (MPP_SIM_WriteStallFile(static_cast<uint32_t>(seconds)) != 0) {
    std::fprintf(stderr, "camapp-board: cannot write the stall request\n");
    return 1;
  }
  std::printf("encoders stalled for %d s\n", seconds);
  return 0;
}

int CmdVencCapture(const Args& a) {
  int chn = 0, frames = 0;
  if (a.size() != 2 || !ParseInt(a[0], 0, 15, &chn) || !ParseInt(a[1], 1, 3000, &frames)) return 2;
  // A capture from before must not pass for this one.
  const std::string file = PLAT_LogFile("venc" + a[0] + (chn <= 1 ? ".h264" : ".jpg"));
  unlink(file.c_str());
  if (MPP_SIM_WriteCaptureFile(chn, static_cast<uint32_t>(frames)) != 0) {
    std::fprintf(stderr, "camapp-board: cannot write the capture request\n");
    return 1;
  }
  std::printf("capturing %d frames of encoder channel %d into %s\n", frames, chn, file.c_str());
  return 0;
}

// A two-way board setting: one argument, `yes` or `no`, handed to write.
int CmdSwitch(const Args& a, const char* yes, const char* no, int (*write)(bool), const char* what) {
  if (a.size() != 1 || (a[0] != yes && a[0] != no)) return 2;
  if (write(a[0] == yes) != 0) {
    std::fprintf(stderr, "camapp-board: cannot write the %s\n", what);
    return 1;
  }
  return 0;
}

int CmdSensor(const Args& a) { return CmdSwitch(a, "on", "off", MPP_SIM_WriteSensorFile, "sensor power request"); }
int CmdPicture(const Args& a) { return CmdSwitch(a, "small", "full", MPP_SIM_WritePictureFile, "picture size"); }

const BOARD_S_CMD kMediaCommands[] = {
    {"scene", "PATTERN [BRIGHTNESS]", "point the camera at bars|gradient|flat|checker (0..255)", CmdScene},
    {"mic", "wav FILE | tone HZ | noise | silence", "what the microphone hears", CmdMic},
    {"speaker", "[OUTFILE | clear]", "what the speaker played (S16LE 16 kHz mono)", CmdSpeaker},
    {"venc-stall", "SECONDS", "hold every encoder for a while (1..3600 s)", CmdVencStall},
    {"venc-capture", "CHN FRAMES", "save an encoder channel's next frames into board/log (from an IDR)", CmdVencCapture},
    {"sensor", "on|off", "switch the image sensor's power line", CmdSensor},
    {"picture", "full|small", "H.264 pictures at their set size or a quarter of each side", CmdPicture},
};

}  // namespace

const BOARD_S_CMD* BOARD_MediaCommands(size_t* count) {
  *count = sizeof kMediaCommands / sizeof kMediaCommands[0];
  return kMediaCommands;
}
