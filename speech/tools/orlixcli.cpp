// orlixcli: a command-line host of the speech engine. It creates one engine
// from a configuration JSON file, runs one turn with a parameter JSON file on
// a raw 16 kHz 16-bit mono PCM file (fed in pieces, as the camera does about
// every 100 ms) and prints every result callback and every call's result.
// A callback line tells how many bytes had been fed when it came ("fed=",
// counting the feed it came from), so a long recording can be scored.
// With --turns it goes on as the camera does: a feed that brought a result
// ends the turn (stop), and the next turn starts with the next feed.
// The audio is read as it is fed, so the peak resident size printed last
// ("peak resident: N kB") is the engine's with little besides.
//
//   orlixcli [--turns] CFG.json PARAM.json AUDIO.raw [BYTES_PER_FEED]
//
// Exit status: 0 when every call succeeded, 1 on a usage or file error, 2
// when an engine call failed.
#include <stdio.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "speech/orlix.h"

namespace {

size_t g_fed = 0;  // bytes handed to the engine, the running feed included

bool ReadFile(const char *path, std::string *out) {
  FILE *fp = fopen(path, "rb");
  if (fp == nullptr) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) out->append(buf, n);
  bool ok = ferror(fp) == 0;
  fclose(fp);
  return ok;
}

int PrintCallback(const void *usrdata, const char *record_id, int type, const char *data, int size) {
  int *count = static_cast<int *>(const_cast<void *>(usrdata));
  ++*count;
  printf("callback: id=%s type=%d size=%d fed=%zu data=", record_id ? record_id : "", type, size, g_fed);
  if (data != nullptr && size > 0) fwrite(data, 1, static_cast<size_t>(size), stdout);
  printf("\n");
  fflush(stdout);
  return 0;
}

// The process's peak resident size (VmHWM): unlike getrusage, not the size
// of the process that started this one.
long PeakResidentKb() {
  FILE *fp = fopen("/proc/self/status", "r");
  if (fp == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (fgets(line, sizeof line, fp) != nullptr)
    if (strncmp(line, "VmHWM:", 6) == 0) kb = strtol(line + 6, nullptr, 10);
  fclose(fp);
  return kb;
}

}  // namespace

int main(int argc, char **argv) {
  const bool turns = argc > 1 && std::string(argv[1]) == "--turns";
  if (turns) {
    --argc;
    ++argv;
  }
  if (argc < 4 || argc > 5) {
    fprintf(stderr, "usage: orlixcli [--turns] CFG.json PARAM.json AUDIO.raw [BYTES_PER_FEED]\n");
    return 1;
  }
  std::string cfg, param;
  for (auto [path, text] : {std::pair{argv[1], &cfg}, {argv[2], &param}}) {
    if (!ReadFile(path, text)) {
      fprintf(stderr, "cannot read %s\n", path);
      return 1;
    }
  }
  long step = argc == 5 ? strtol(argv[4], nullptr, 10) : 3200;
  if (step <= 0 || step > (1 << 24)) {
    fprintf(stderr, "bad feed size %s\n", argv[4]);
    return 1;
  }
  FILE *audio = fopen(argv[3], "rb");
  long audio_size = -1;
  if (audio != nullptr && fseek(audio, 0, SEEK_END) == 0) audio_size = ftell(audio);
  if (audio_size < 0 || fseek(audio, 0, SEEK_SET) != 0) {
    fprintf(stderr, "cannot read %s\n", argv[3]);
    if (audio != nullptr) fclose(audio);
    return 1;
  }
  const size_t total = static_cast<size_t>(audio_size);
  std::vector<char> piece(static_cast<size_t>(step));

  orlix_engine *engine = orlix_new(cfg.c_str());
  printf("orlix_new: %s\n", engine ? "ok" : "failed");
  if (engine == nullptr) {
    fclose(audio);
    return 2;
  }

  int callbacks = 0;
  int failures = 0;
  char record_id[64] = {0};
  int rc = orlix_start(engine, param.c_str(), record_id, PrintCallback, &callbacks);
  printf("orlix_start: %d id=%s\n", rc, record_id);
  if (rc != 0) ++failures;

  if (rc == 0) {
    size_t feeds = 0;
    for (size_t pos = 0; pos < total; pos += static_cast<size_t>(step), ++feeds) {
      const size_t n = total - pos < piece.size() ? total - pos : piece.size();
      if (fread(piece.data(), 1, n, audio) != n) {
        printf("orlix_feed: audio ends early at byte %zu\n", pos);
        ++failures;
        break;
      }
      g_fed = pos + n;
      const int before = callbacks;
      rc = orlix_feed(engine, piece.data(), static_cast<int>(n));
      if (rc != 0) {
        printf("orlix_feed: %d at byte %zu\n", rc, pos);
        ++failures;
        break;
      }
      if (turns && callbacks != before && pos + n < total) {
        rc = orlix_stop(engine);
        if (rc == 0) rc = orlix_start(engine, param.c_str(), record_id, PrintCallback, &callbacks);
        if (rc != 0) {
          printf("next turn: %d at byte %zu\n", rc, pos + n);
          ++failures;
          break;
        }
      }
    }
    printf("orlix_feed: %zu feeds, %zu bytes\n", feeds, total);
    rc = orlix_stop(engine);
    printf("orlix_stop: %d\n", rc);
    if (rc != 0) ++failures;
  }
  rc = orlix_delete(engine);
  printf("orlix_delete: %d\n", rc);
  if (rc != 0) ++failures;
  fclose(audio);
  printf("callbacks: %d\n", callbacks);
  printf("peak resident: %ld kB\n", PeakResidentKb());
  return failures ? 2 : 0;
}
